#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>

#include "platform/DecimalSize.h"

namespace velmora {

// The line under the launcher's download bar, for example
// "312 MB of 1.5 GB · 24 MB/s · about 50 s left".
//
// Sizes are decimal (1 kB = 1000 B, then MB, GB, TB), with one decimal below 10 of their unit
// and none from 10 on ("1.5 GB", "312 MB", "24 MB/s"); a value that would read 1000 moves to the
// next unit. The bytes done are rounded down, so the total shows only once it has arrived; the
// total and the rate are rounded to the nearest. The time left is `total - done` at `rate`,
// rounded up: whole seconds below 10 s, steps of 5 s below a minute, whole minutes (to the
// nearest) below an hour, then hours and minutes. Without a rate only "done of total" is shown;
// with a rate of zero or nothing left, the time left is left out. While the total is not known
// yet (the update listing, whose size nobody tells beforehand), only the bytes done and the rate
// are shown: "12 kB · 3.0 kB/s".
std::string downloadProgressText(std::int64_t done, std::optional<std::int64_t> total,
                                 std::optional<double> bytesPerSecond);

// "about … left", as above, for a positive number of seconds.
std::string timeLeft(double seconds);

// The rate of a download over its last few seconds, from samples of the bytes done at given times
// (seconds on any monotonic clock). Known once the samples span a second.
class RateMeter {
  public:
    // The rate is averaged over the last `spanSeconds`, and not told over less than the shortest.
    static constexpr double spanSeconds = 5.0;
    static constexpr double shortestSpanSeconds = 1.0;

    void sample(double seconds, std::int64_t done);
    std::optional<double> rate() const;

  private:
    std::deque<std::pair<double, std::int64_t>> samples_;
};

}  // namespace velmora
