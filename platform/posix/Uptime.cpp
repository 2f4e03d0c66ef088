/*
 * Reads the monotonic clock as fractional seconds: 5 s and 250000000 ns give 5.25.
 */
#include "platform/posix/Uptime.h"

#include <time.h>

namespace velmora {

double uptimeSeconds() {
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace velmora
