/*
 * One macro picks between hooks driven by environment variables and empty bodies with the same
 * signatures, so callers need no conditionals of their own.
 */
#include "tools/publish/TestHooks.h"

#ifdef VELMORA_PUBLISH_TEST_HOOKS
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#endif

namespace velmora::publish::testHooks {

#ifdef VELMORA_PUBLISH_TEST_HOOKS

void durableStep() {
    static std::atomic<long> steps{0};
    static const char* const killAt = std::getenv("VELMORA_PUBLISH_TEST_KILL_AT_STEP");
    // Each call compares the number its own atomic increment returned, so threads stepping at once
    // cannot both be the Nth. Counting starts at 1.
    if (killAt && ++steps == std::atol(killAt)) ::kill(::getpid(), SIGKILL);
}

void commitPoint() {
    const char* const pause = std::getenv("VELMORA_PUBLISH_TEST_PAUSE");
    if (!pause) return;
    const int fd = ::open(pause, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
    for (int waited = 0; waited < 6000 && ::access(pause, F_OK) == 0; ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

#else

void durableStep() {}
void commitPoint() {}

#endif

}  // namespace velmora::publish::testHooks
