#include "wine/ChildReaper.h"

#include <chrono>
#include <thread>

#include "platform/Error.h"
#include "platform/posix/Spawn.h"

namespace velmora {

void reapWhenEnded(pid_t pid) {
    std::thread([pid] {
        try {
            while (!reapIfEnded(pid)) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } catch (const Error&) {
            // Already collected elsewhere: nothing is left to wait for.
        }
    }).detach();
}

}  // namespace velmora
