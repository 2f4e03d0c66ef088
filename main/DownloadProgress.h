#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>

#include "platform/DecimalSize.h"

namespace velmora {

// What the line under the launcher's download bar tells of the download phase.
struct DownloadState {
    // Bytes that came over the network for the files (for the listing while only it arrives).
    std::int64_t arrived = 0;
    // What must come over the network for the files, once the listing is in: their signed size
    // less what is here already.
    std::optional<std::int64_t> toDownload;
    // Bytes of the files that were here already: left by an earlier attempt, or copied from the
    // game files they replace.
    std::int64_t here = 0;
    // Network bytes a second over the last few seconds, once known.
    std::optional<double> bytesPerSecond;
    // Nothing came for a while.
    bool waiting = false;
};

// The line under the launcher's download bar, for example
// "312 MB of 1.5 GB · 24 MB/s · about 50 s left · 322 MB already here".
//
// Sizes are decimal (1 kB = 1000 B, then MB, GB, TB), with one decimal below 10 of their unit
// and none from 10 on ("1.5 GB", "312 MB", "24 MB/s"); a value that would read 1000 moves to the
// next unit. The bytes that arrived are rounded down, so the total shows only once it has
// arrived; the total and the rate are rounded to the nearest. The time left is what is still to
// come at the rate, rounded up: whole seconds below 10 s, steps of 5 s below a minute, whole
// minutes (to the nearest) below an hour, then hours and minutes. Without a rate only "arrived
// of total" is shown, and before a byte has come "8.3 MB to download"; with a rate of zero or
// nothing left, the time left is left out; while nothing comes, "Waiting for the update server…"
// stands for the rate and the time left. What was here already is told apart and never counts in
// the rate. While the total is not known yet (the update listing, whose size nobody tells
// beforehand), only the bytes that came and the rate are shown: "12 kB · 3.0 kB/s".
std::string downloadProgressText(const DownloadState& state);

// The line under the bar while the installed files are checked: "1.2 GB of 3.4 GB checked".
std::string checkProgressText(std::int64_t checked, std::int64_t total);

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
