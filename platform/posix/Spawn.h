#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

struct SpawnRequest {
    std::filesystem::path executable;                    // absolute; no search on PATH
    std::vector<std::string> arguments;                  // without the program name
    std::map<std::string, std::string> environment;      // the child's whole environment
    std::optional<std::filesystem::path> workingFolder;  // none: the caller's
    int output = -1;  // receives standard output and error; -1 for the null device
    int shared = -1;  // the child's descriptor 3, kept open across exec; -1 for none
};

// The child's number of the descriptor given as `shared`.
inline constexpr int sharedDescriptor = 3;

// Starts a child with default signal dispositions, an empty signal mask, standard input
// inherited and no descriptor above 2 but the shared one. Fails with a FileError naming the
// executable.
pid_t spawn(const SpawnRequest& request);

struct Termination {
    int status = 0;  // the exit code, or the signal number
    bool bySignal = false;
};

// Collects the child when it has ended, without waiting; nothing while it runs.
std::optional<Termination> reapIfEnded(pid_t pid);

}  // namespace velmora
