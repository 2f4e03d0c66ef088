#pragma once

#include <sys/types.h>

#include <optional>

namespace velmora {

// What /proc/<pid>/stat says about a process.
struct ProcessStatus {
    char state = '?';  // R, S, D, Z (zombie), X (dead), …
    // Clock ticks after boot at which the process started: tells a reused pid from the original.
    unsigned long long startTime = 0;

    bool ended() const { return state == 'Z' || state == 'X'; }
};

// Nothing when there is no such process.
std::optional<ProcessStatus> processStatus(pid_t pid);

// The process exists and has not ended (a zombie has ended).
bool processRunning(pid_t pid);

}  // namespace velmora
