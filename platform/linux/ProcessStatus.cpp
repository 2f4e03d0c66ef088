#include "platform/linux/ProcessStatus.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace velmora {

std::optional<ProcessStatus> processStatus(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string line{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // The command name in parentheses may itself hold spaces and parentheses: fields follow the
    // last ')'.
    size_t close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(close + 1));
    ProcessStatus status;
    fields >> status.state;
    // The start time is the 22nd field; the state was the 3rd.
    std::string skipped;
    for (int field = 4; field < 22; ++field) fields >> skipped;
    fields >> status.startTime;
    if (!fields) return std::nullopt;
    return status;
}

bool processRunning(pid_t pid) {
    std::optional<ProcessStatus> status = processStatus(pid);
    return status && !status->ended();
}

}  // namespace velmora
