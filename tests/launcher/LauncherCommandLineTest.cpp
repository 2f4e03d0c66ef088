// The built velmora-launcher's command line: what it answers without a display, what it refuses,
// and how it ends when there is no display to show its window on.
#include <gtest/gtest.h>

#include "tests/support/Command.h"
#include "velmora/Build.h"

namespace velmora::test {
namespace {

// Help starts with this line on standard output, while a usage error ends with it on standard
// error after the line giving the reason. Those error rows compare whole text, so nothing may
// follow the usage line there.
const std::string usage = "usage: velmora-launcher [--help | --version | --repair]\n";
const std::string version = "velmora-launcher " + std::string(build::version) + "\n";
// Expected both when DISPLAY is absent and when it is set but empty, so an empty value counts as
// not set.
const std::string noDisplay =
    "velmora-launcher: cannot show the launcher's window: DISPLAY is not set. Start it from a "
    "desktop session.\n";

// The rows fill this by position, so reordering or inserting a field changes what every row means.
struct Row {
    std::vector<std::string> arguments;
    // Extra environment entries; DISPLAY is unset unless one of them sets it.
    std::vector<std::string> environment;
    int status;
    // The expected output, or, ending in "...", its beginning.
    std::string out;
    // Follows the same rule as the expected output. An empty string demands that nothing at all
    // was printed.
    std::string err;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Row. A
// failing row then reads like the shell command that reproduces it.
void PrintTo(const Row& row, std::ostream* out) {
    for (const std::string& entry : row.environment) *out << entry << " ";
    *out << "velmora-launcher";
    for (const std::string& word : row.arguments) *out << " " << word;
}

// An expected text of "Verifies..." loses its last three characters and accepts whatever begins
// with "Verifies"; without the dots the whole text must be equal, final newline included.
bool matches(const std::string& actual, const std::string& expected) {
    if (!expected.ends_with("...")) return actual == expected;
    return actual.starts_with(expected.substr(0, expected.size() - 3));
}

class LauncherCommandLine : public ::testing::TestWithParam<Row> {};

TEST_P(LauncherCommandLine, AnswersWithItsStatusAndOutputs) {
    const Row& row = GetParam();
    // Both variables are removed first, so the desktop the tests run on cannot change a result.
    // The order is the one env requires: its options, then NAME=VALUE entries, then the command.
    // Words after the launcher's path belong to the launcher, so "--help" is not taken by env.
    std::vector<std::string> command{"/usr/bin/env", "-u", "DISPLAY", "-u", "QT_QPA_PLATFORM"};
    command.insert(command.end(), row.environment.begin(), row.environment.end());
    command.push_back(VELMORA_LAUNCHER);
    command.insert(command.end(), row.arguments.begin(), row.arguments.end());
    const CommandResult result = runCommand(command);
    // Standard error is shown with a wrong status because it usually holds the launcher's reason.
    EXPECT_EQ(result.status, row.status) << result.err;
    EXPECT_TRUE(matches(result.out, row.out)) << result.out;
    EXPECT_TRUE(matches(result.err, row.err)) << result.err;
}

// The rows are numbered from 0 in the test names, so a row added in the middle renumbers those
// after it. Together they fix the precedence: an unknown option wins over --help, and --help wins
// over --version and --repair.
INSTANTIATE_TEST_SUITE_P(
    Table, LauncherCommandLine,
    ::testing::Values(
        Row{{"--help"}, {}, 0, usage + "\nVerifies the Vesperine installation...", ""},
        Row{{"-h"}, {}, 0, usage + "\nVerifies the Vesperine installation...", ""},
        Row{{"--version"}, {}, 0, version, ""},
        // Help and version together: the help, which names the version's option.
        Row{{"--version", "--help"}, {}, 0, usage + "\nVerifies...", ""},
        Row{{"--bogus"}, {}, 2, "", "velmora-launcher: unknown option --bogus\n" + usage},
        Row{{"--help", "--bogus"}, {}, 2, "", "velmora-launcher: unknown option --bogus\n" + usage},
        Row{{"-platform", "offscreen"},
            {},
            2,
            "",
            "velmora-launcher: unknown option -platform\n" + usage},
        Row{{"game.exe"},
            {},
            2,
            "",
            "velmora-launcher: a launch takes no arguments, not game.exe\n" + usage},
        Row{{"--repair", "game.exe"},
            {},
            2,
            "",
            "velmora-launcher: a launch takes no arguments, not game.exe\n" + usage},
        Row{{"--repair", "--help"}, {}, 0, usage + "\nVerifies...", ""},
        // A repair needs no display; without an installation it fails as a launch would.
        Row{{"--repair"},
            {"HOME=/nonexistent/velmora-home"},
            1,
            "Checking Mac compatibility and the game folder\u2026\n",
            "velmora-launcher: Complete one successful setup with the original Iron Tide Mac app "
            "first.\n"},
        // Without a display: said on standard error, status 1, no abort and no core.
        Row{{}, {}, 1, "", noDisplay}, Row{{}, {"DISPLAY="}, 1, "", noDisplay},
        Row{{},
            {"DISPLAY=velmora-no-display"},
            1,
            "",
            "velmora-launcher: cannot show the launcher's window: the display "
            "\"velmora-no-display\" does not answer.\n"},
        Row{{},
            {"DISPLAY=velmora-no-display", "QT_QPA_PLATFORM=xcb"},
            1,
            "",
            "velmora-launcher: cannot show the launcher's window: the display "
            "\"velmora-no-display\" does not answer.\n"}));

TEST(LauncherHelp, TellsTheExitStatusesAndTheManualPage) {
    const CommandResult help = runCommand({VELMORA_LAUNCHER, "--help"});
    // The line breaks are part of the searched text, so wrapping the help differently fails here
    // even when the wording stays the same.
    EXPECT_NE(help.out.find("exit status: 0 after a normal end or a repair whose files verify, 1 "
                            "after a failure report,\nwithout a display, or after a repair that "
                            "did not end verified (its reason on standard\nerror), 2 for a usage "
                            "error, 3 when the player stopped the launch (closed the window, "
                            "or\nchose Force Quit), 128 + N when signal N stopped it."),
              std::string::npos)
        << help.out;
    EXPECT_TRUE(help.out.ends_with("see velmora-launcher(1).\n")) << help.out;
}

}  // namespace
}  // namespace velmora::test
