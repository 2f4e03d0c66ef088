#pragma once

#include <string>
#include <vector>

namespace velmora::test {

// Sanitizer reports of the programs a test starts. Left alone, a child's report goes to a
// standard error nobody reads, or is lost when the child ends itself with _Exit. Every child is
// told to write its reports into one folder of this test process instead, with the suppressions
// of tests/support/sanitizers, and every report found there fails the running test.
class SanitizerReports {
  public:
    // NAME=value entries for a child's environment; the test's own options are kept.
    static std::vector<std::string> childEnvironment();
    // Fails the running test once for each report written since the last look, with its text,
    // and removes it.
    static void expectNone();
};

}  // namespace velmora::test
