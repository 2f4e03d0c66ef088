#pragma once

namespace velmora {

// Seconds on the monotonic clock; durations are differences of two readings.
double uptimeSeconds();

}  // namespace velmora
