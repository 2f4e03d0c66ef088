#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace velmora::test {

// A program run by a test, its standard output readable line by line; stopped with SIGTERM at
// the latest when the object goes. Its sanitizer reports fail the test (SanitizerReports).
class ChildProcess {
  public:
    // `extraEnvironment` entries (NAME=value) are added to, or replace, the test's own environment.
    explicit ChildProcess(std::vector<std::string> argv,
                          std::vector<std::string> extraEnvironment = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // The next line of standard output without its line feed; throws when none comes in time.
    std::string readLine(double timeoutSeconds = 10);
    // Whether the program ends by itself within `seconds`; it is left for stop() to collect.
    bool endsWithin(double seconds);
    // Sends `signal` and waits for the end; answers the wait status. A sanitizer report of the
    // program, or of any other child of the test, fails the running test.
    int stop(int signal = 15);

  private:
    pid_t pid_ = -1;
    int output_ = -1;
    std::string buffered_;
    std::string name_;
};

}  // namespace velmora::test
