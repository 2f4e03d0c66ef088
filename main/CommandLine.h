#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// The launcher's command line. A launch takes no arguments: the launcher knows its installation
// and its update channel. Besides a launch it answers --help (or -h) and --version on standard
// output, takes --repair for a repair of the game files without a window, and refuses anything
// else with its usage on standard error.
//
// Answers the exit status when the command line is answered without a launch (0 for help and
// version, 2 for a usage error), or nothing when the launcher is to start, or to repair.
std::optional<int> answerCommandLine(const std::vector<std::string>& arguments, std::ostream& out,
                                     std::ostream& err);

// Whether a command line that answerCommandLine left to the launcher asks for a repair alone.
bool repairRequested(const std::vector<std::string>& arguments);

// The repair of the game files for a support script: runs `repair`, which answers the version it
// verified, and answers the exit status, 0 once the game files are repaired and verified, 1 with
// the failure's text on `err` otherwise.
int runRepairCommand(const std::function<std::int64_t()>& repair, std::ostream& out,
                     std::ostream& err);

}  // namespace velmora
