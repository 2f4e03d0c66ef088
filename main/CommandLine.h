#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// The launcher's command line. A launch takes no arguments: the launcher knows its installation
// and its update channel. Besides a launch it answers --help (or -h) and --version on standard
// output, and refuses anything else with its usage on standard error.
//
// Answers the exit status when the command line is answered without a launch (0 for help and
// version, 2 for a usage error), or nothing when the launcher is to start.
std::optional<int> answerCommandLine(const std::vector<std::string>& arguments, std::ostream& out,
                                     std::ostream& err);

}  // namespace velmora
