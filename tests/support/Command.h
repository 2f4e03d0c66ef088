#pragma once

#include <string>
#include <vector>

namespace velmora::test {

struct CommandResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// Runs a program to its end with the given arguments and no standard input.
CommandResult runCommand(const std::vector<std::string>& argv);

}  // namespace velmora::test
