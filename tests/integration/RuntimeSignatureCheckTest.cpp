/*
 * Runs the launcher's signature check on the Wine runtime against a small shell script in place of
 * the real codesign tool. The fixture opens a launch log in a temporary folder and gives it to the
 * runner, which starts the tool and logs the stage. A test first writes the script with the exit
 * status it wants, then calls the check and compares the error text. The script's record of its
 * arguments and the log show how the tool was started.
 */
#include <gtest/gtest.h>

#include "install/InstallationChecks.h"
#include "tests/support/TempDir.h"
#include "wine/StagedRunner.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

class RuntimeSignatureCheck : public ::testing::Test {
  protected:
    test::TempDir temp;
    LaunchLog log;
    // Built from the log, so it has to be declared after it: members are constructed in the order
    // of their declaration.
    StagedRunner runner{log, [] { return EnvironmentMap{{"PATH", "/usr/bin:/bin"}}; }};
    InstallationConstants constants;
    fs::path runtime = temp / "state/Runtime/wine";

    // Only the path of the tool is set here. Until toolExiting writes the script, there is no file
    // at that path.
    RuntimeSignatureCheck() {
        log.open(Folder::open(temp.path()), LaunchLog::fileName);
        constants.teamIdentifier = "ABCDE12345";
        constants.codesignTool = temp / "codesign";
    }
    // A stand-in tool that records its arguments, one a line, and exits with `status`.
    void toolExiting(int status) {
        // With one argument a line, the requirement shows up as a single argument although it
        // contains spaces. Mode 0755 makes the script executable.
        test::writeFile(constants.codesignTool,
                        "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " +
                            (temp / "arguments").string() + "\nexit " + std::to_string(status) +
                            "\n",
                        0755);
    }
    std::string check() {
        return test::errorText([&] { checkRuntimeSignature(runner, constants, runtime); });
    }
};

TEST_F(RuntimeSignatureCheck, PassesOnStatusZeroWithTheRequirement) {
    toolExiting(0);
    EXPECT_EQ(check(), "(no error)");
    // Pins the exact order of the arguments. The path is that of wine.app inside the runtime, not
    // of the runtime folder.
    EXPECT_EQ(test::readFile(temp / "arguments"),
              "--verify\n--strict\n"
              "-R=anchor apple generic and certificate leaf[subject.OU] = \"ABCDE12345\"\n" +
                  (runtime / "lib/wine/aarch64-unix/wine.app").string() + "\n");
    std::string text = test::readFile(temp / "launch.log");
    EXPECT_TRUE(text.starts_with(
        "launcher_r2 begin stage=runtime-signature executable=codesign limit_s=300\n"))
        << text;
    EXPECT_TRUE(text.ends_with("codesign status=0 reason=exit\n")) << text;
}

TEST_F(RuntimeSignatureCheck, AnyOtherStatusIsAMismatch) {
    toolExiting(1);
    EXPECT_EQ(check(), "The installed Wine runtime signature did not match.");
}

// toolExiting is not called, so the start itself fails, and the error differs from that of a
// mismatch.
TEST_F(RuntimeSignatureCheck, AToolThatCannotStartFailsWithTheStartError) {
    EXPECT_EQ(
        check(),
        "The file \u201ccodesign\u201d couldn\u2019t be started. (No such file or directory)");
}

}  // namespace
}  // namespace velmora
