#pragma once

#include <string>
#include <vector>

namespace velmora::sandbox {

// What the real runtime needs of its command line, environment and working folder to start the
// game. Answers one line per unmet need, empty when the start is as the runtime expects it.
std::vector<std::string> unmetExpectations(const std::vector<std::string>& arguments);

}  // namespace velmora::sandbox
