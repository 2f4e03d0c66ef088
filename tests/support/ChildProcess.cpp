/*
 * Runs a helper program by fork and exec with its standard output on a pipe. The constructor
 * returns once exec has succeeded and throws otherwise; readLine() then cuts the piped bytes into
 * lines, endsWithin() polls for the exit, and stop() reaps the child and sets pid_ to -1, which
 * tells the destructor that nothing is left to stop.
 */
#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "tests/support/SanitizerReports.h"

extern char** environ;

namespace velmora::test {

namespace {

// Inherited entries whose name also occurs in `extra` are left out, then `extra` is appended
// whole: A=1 and B=2 with B=3 added give A=1, B=3.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> result;
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    for (char** entry = environ; *entry; ++entry) {
        std::string name = nameOf(*entry);
        bool replaced = false;
        for (const std::string& added : extra) replaced = replaced || nameOf(added) == name;
        if (!replaced) result.emplace_back(*entry);
    }
    result.insert(result.end(), extra.begin(), extra.end());
    return result;
}

// The result points into `strings`, which must stay alive and unchanged until exec; execvpe needs
// the closing null.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (std::string& text : strings) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, std::vector<std::string> extraEnvironment)
    : name_(argv.at(0)) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> added = SanitizerReports::childEnvironment();
    added.insert(added.end(), extraEnvironment.begin(), extraEnvironment.end());
    std::vector<std::string> environment = mergedEnvironment(added);
    // Both arrays are built before the fork, so the child need not allocate memory between fork
    // and exec.
    std::vector<char*> args = pointers(argv);
    std::vector<char*> env = pointers(environment);
    // The second pipe closes on exec: when the constructor returns, the child runs the program.
    int started[2];
    if (::pipe2(started, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // Started by hand rather than with posix_spawn, to ask for SIGKILL when the test dies: a
    // crashed test leaves no X server or bus daemon behind.
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no signal would ever come; a changed parent
        // pid reveals that.
        if (::getppid() != parent) ::_exit(127);
        ::dup2(pipe[1], 1);
        ::execvpe(args[0], args.data(), env.data());
        const int failure = errno;
        (void)!::write(started[1], &failure, sizeof failure);
        ::_exit(127);
    }
    // Saved before the close calls can overwrite errno; it counts only if fork failed.
    int error = errno;
    ::close(pipe[1]);
    ::close(started[1]);
    if (pid_ > 0) {
        int failure = 0;
        ssize_t got;
        while ((got = ::read(started[0], &failure, sizeof failure)) < 0 && errno == EINTR) {
        }
        // A successful exec closes the last write end and read gives 0 bytes; a whole int is the
        // errno of a failed exec, whose child is reaped here.
        if (got == sizeof failure) {
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
            error = failure;
        }
    }
    ::close(started[0]);
    if (pid_ < 0) {
        ::close(pipe[0]);
        throw std::runtime_error("cannot start " + name_ + ": " + std::strerror(error));
    }
    output_ = pipe[0];
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) stop();
    if (output_ >= 0) ::close(output_);
}

std::string ChildProcess::readLine(double timeoutSeconds) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration<double>(timeoutSeconds);
    for (;;) {
        // Buffered text goes first: one read of "a\nb\nc" serves two calls and keeps "c" for later
        // bytes.
        size_t end = buffered_.find('\n');
        if (end != std::string::npos) {
            std::string line = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            return line;
        }
        // Rounded up, so that 0.4 ms left still polls for 1 ms instead of counting as expired.
        auto remaining =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd descriptor{output_, POLLIN, 0};
        if (remaining <= 0 || ::poll(&descriptor, 1, static_cast<int>(remaining)) <= 0) {
            throw std::runtime_error(name_ + " wrote no line in time");
        }
        char chunk[256];
        ssize_t got = ::read(output_, chunk, sizeof chunk);
        if (got <= 0) throw std::runtime_error(name_ + " closed its output");
        buffered_.append(chunk, static_cast<size_t>(got));
    }
}

bool ChildProcess::endsWithin(double seconds) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        // With WNOHANG, waitid also returns 0 while the child runs; the zeroed si_pid tells the
        // two cases apart.
        siginfo_t info{};
        // Seen without collecting it: stop() collects it and answers its status.
        if (::waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_)
            return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

int ChildProcess::stop(int signal) {
    if (pid_ <= 0) return 0;
    ::kill(pid_, signal);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Once reaped, the pid may be reused, so a later stop() must not signal it; it returns 0.
    pid_ = -1;
    SanitizerReports::expectNone();
    return status;
}

}  // namespace velmora::test
