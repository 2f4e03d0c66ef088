/*
 * Starts child processes with posix_spawn and collects them with waitpid. spawn() first records
 * the descriptor changes and signal resets and builds the argument and environment strings, then
 * hands them all over in one call; a step that fails while recording throws before a child exists.
 * The pid it returns goes to reapIfEnded(), which can report a given child's end once.
 */
#include "platform/posix/Spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include "platform/Error.h"

namespace velmora {

namespace {

// Owns one of posix_spawn's attribute objects for the length of a spawn.
template <typename Object, int (*initialise)(Object*), int (*destroy)(Object*)>
class SpawnObject {
  public:
    SpawnObject() { initialise(&object_); }
    // Runs also when must() throws halfway through spawn(), so what was recorded so far is
    // released.
    ~SpawnObject() { destroy(&object_); }
    SpawnObject(const SpawnObject&) = delete;
    SpawnObject& operator=(const SpawnObject&) = delete;
    Object* get() { return &object_; }

  private:
    Object object_;
};

using FileActions = SpawnObject<posix_spawn_file_actions_t, ::posix_spawn_file_actions_init,
                                ::posix_spawn_file_actions_destroy>;
using Attributes =
    SpawnObject<posix_spawnattr_t, ::posix_spawnattr_init, ::posix_spawnattr_destroy>;

// The posix_spawn functions return the error number rather than set errno, so the result itself
// goes into the error.
void must(int result, const SpawnRequest& request) {
    if (result != 0) throw FileError("started", request.executable, result);
}

}  // namespace

pid_t spawn(const SpawnRequest& request) {
    FileActions actions;
    if (request.output >= 0) {
        // The child carries out the actions in the order they are added: the output has to be on 1
        // and 2 before the closing step at the end takes away the number it came from.
        must(::posix_spawn_file_actions_adddup2(actions.get(), request.output, 1), request);
        must(::posix_spawn_file_actions_adddup2(actions.get(), request.output, 2), request);
    } else {
        must(::posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0),
             request);
        must(::posix_spawn_file_actions_adddup2(actions.get(), 1, 2), request);
    }
    if (request.workingFolder) {
        must(::posix_spawn_file_actions_addchdir_np(actions.get(), request.workingFolder->c_str()),
             request);
    }
    // The child closes everything from this number up: 3 when nothing is shared, 4 when the shared
    // descriptor sits on 3.
    int firstClosed = sharedDescriptor;
    if (request.shared >= 0) {
        // A duplicate is open across exec; so is the descriptor itself when it already is 3.
        must(::posix_spawn_file_actions_adddup2(actions.get(), request.shared, sharedDescriptor),
             request);
        firstClosed = sharedDescriptor + 1;
    }
    // A descriptor some library opened without close-on-exec must not reach the child either.
    must(::posix_spawn_file_actions_addclosefrom_np(actions.get(), firstClosed), request);

    // Ignored signals and the caller's mask would otherwise carry into the child.
    Attributes attributes;
    sigset_t all;
    sigset_t none;
    ::sigfillset(&all);
    ::sigemptyset(&none);
    must(::posix_spawnattr_setsigdefault(attributes.get(), &all), request);
    must(::posix_spawnattr_setsigmask(attributes.get(), &none), request);
    // Without these two flags posix_spawn ignores the signal set and the mask stored above.
    must(::posix_spawnattr_setflags(attributes.get(),
                                    POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK),
         request);

    std::vector<std::string> argumentTexts{request.executable.string()};
    argumentTexts.insert(argumentTexts.end(), request.arguments.begin(), request.arguments.end());
    std::vector<char*> argv;
    // Pointers are taken only once the vector is complete; adding a string later could move the
    // others and leave the pointers dangling. The same holds for the environment below.
    for (auto& text : argumentTexts) argv.push_back(text.data());
    argv.push_back(nullptr);

    std::vector<std::string> environmentTexts;
    for (const auto& [name, value] : request.environment)
        environmentTexts.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& text : environmentTexts) envp.push_back(text.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    must(::posix_spawn(&pid, request.executable.c_str(), actions.get(), attributes.get(),
                       argv.data(), envp.data()),
         request);
    return pid;
}

std::optional<Termination> reapIfEnded(pid_t pid) {
    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(pid, &status, WNOHANG);
    } while (got < 0 && errno == EINTR);
    // With WNOHANG, 0 means that the child exists and has not ended.
    if (got == 0) return std::nullopt;
    // This includes a pid that was already collected, so a caller must stop asking once it has
    // received a Termination.
    if (got < 0)
        throw PlatformError("The state of child process " + std::to_string(pid) +
                            " cannot be read.");
    // The kind of end has to be told apart first, since the number alone is ambiguous: a child
    // killed by SIGKILL gives {9, true}, one that exits with code 9 gives {9, false}.
    if (WIFSIGNALED(status)) return Termination{WTERMSIG(status), true};
    return Termination{WEXITSTATUS(status), false};
}

}  // namespace velmora
