/*
 * Sorts a command line into one of four ends: a usage error, printed help or version, a repair, or
 * a launch. answerCommandLine comes first and refuses every word it does not know, so
 * repairRequested can simply search for its option afterwards and need not judge the rest.
 * runRepairCommand turns the repair's result or exception into an exit status and one line of
 * text. The functions share no state; they work on the argument list and the streams they are
 * given.
 */
#include "main/CommandLine.h"

#include <algorithm>
#include <ostream>

#include "platform/Error.h"
#include "velmora/Build.h"

namespace velmora {

namespace {

constexpr const char* usage = "usage: velmora-launcher [--help | --version | --repair]\n";

constexpr const char* help =
    "\n"
    "Verifies the Vesperine installation, brings its game files up to date from the signed update\n"
    "channel and starts the game under Wine, in a window that shows each step and, when the\n"
    "launch fails, why.\n"
    "\n"
    "options:\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the launcher's version and exit\n"
    "      --repair   repair the game files without a window and exit: every file that differs\n"
    "                 from the installed release is fetched again from the update server by its\n"
    "                 digest, applied through the update journal and verified\n"
    "\n"
    "exit status: 0 after a normal end or a repair whose files verify, 1 after a failure report,\n"
    "without a display, or after a repair that did not end verified (its reason on standard\n"
    "error), 2 for a usage error, 3 when the player stopped the launch (closed the window, or\n"
    "chose Force Quit), 128 + N when signal N stopped it. The launch log is launch.log in the\n"
    "installation's state folder; see velmora-launcher(1).\n";

bool isHelp(const std::string& word) {
    return word == "--help" || word == "-h";
}

// An option accepted here also needs a branch of its own below; without one it would pass as a
// plain launch.
bool isOption(const std::string& word) {
    return isHelp(word) || word == "--version" || word == "--repair";
}

}  // namespace

std::optional<int> answerCommandLine(const std::vector<std::string>& arguments, std::ostream& out,
                                     std::ostream& err) {
    // Every word is checked before any is answered, so "--help extra" ends with 2 and prints no
    // help.
    for (const std::string& word : arguments) {
        if (isOption(word)) continue;
        if (word.starts_with('-')) {
            err << "velmora-launcher: unknown option " << word << "\n" << usage;
        } else {
            err << "velmora-launcher: a launch takes no arguments, not " << word << "\n" << usage;
        }
        return 2;
    }
    // Help wins over version, and both win over a repair: "--repair --version" prints the version
    // and repairs nothing.
    if (std::any_of(arguments.begin(), arguments.end(), isHelp)) {
        out << usage << help;
        return 0;
    }
    if (std::find(arguments.begin(), arguments.end(), "--version") != arguments.end()) {
        out << "velmora-launcher " << build::version << "\n";
        return 0;
    }
    return std::nullopt;
}

bool repairRequested(const std::vector<std::string>& arguments) {
    return std::find(arguments.begin(), arguments.end(), "--repair") != arguments.end();
}

int runRepairCommand(const std::function<std::int64_t()>& repair, std::ostream& out,
                     std::ostream& err) {
    try {
        const std::int64_t version = repair();
        out << "velmora-launcher: the game files are repaired and verified (version " << version
            << ").\n";
        return 0;
    } catch (const Error& failure) {
        // text() carries the message of the launcher's own Error; other standard exceptions give
        // theirs through what(). Both paths end in status 1.
        err << "velmora-launcher: " << failure.text() << "\n";
    } catch (const std::exception& failure) {
        err << "velmora-launcher: " << failure.what() << "\n";
    }
    return 1;
}

}  // namespace velmora
