#include "main/CommandLine.h"

#include <algorithm>
#include <ostream>

#include "velmora/Build.h"

namespace velmora {

namespace {

constexpr const char* usage = "usage: velmora-launcher [--help | --version]\n";

constexpr const char* help =
    "\n"
    "Verifies the Vesperine installation, brings its game files up to date from the signed update\n"
    "channel and starts the game under Wine, in a window that shows each step and, when the\n"
    "launch fails, why.\n"
    "\n"
    "options:\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the launcher's version and exit\n"
    "\n"
    "exit status: 0 after a normal end, 1 after a failure report or without a display, 2 for a\n"
    "usage error, 3 when the player stopped the launch (closed the window, or chose Force\n"
    "Quit), 128 + N when signal N stopped it. The launch log is launch.log in the\n"
    "installation's state folder; see velmora-launcher(1).\n";

bool isHelp(const std::string& word) {
    return word == "--help" || word == "-h";
}

}  // namespace

std::optional<int> answerCommandLine(const std::vector<std::string>& arguments, std::ostream& out,
                                     std::ostream& err) {
    for (const std::string& word : arguments) {
        if (isHelp(word) || word == "--version") continue;
        if (word.starts_with('-')) {
            err << "velmora-launcher: unknown option " << word << "\n" << usage;
        } else {
            err << "velmora-launcher: a launch takes no arguments, not " << word << "\n" << usage;
        }
        return 2;
    }
    if (std::any_of(arguments.begin(), arguments.end(), isHelp)) {
        out << usage << help;
        return 0;
    }
    if (!arguments.empty()) {
        out << "velmora-launcher " << build::version << "\n";
        return 0;
    }
    return std::nullopt;
}

}  // namespace velmora
