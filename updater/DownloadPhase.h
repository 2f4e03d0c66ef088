#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <utility>

#include "updater/Invalid.h"
#include "updater/UpdateInterfaces.h"

namespace velmora {

// When the downloads of an update count as stalled: less than `leastBytes` arrived over the last
// `window`, counting every connection together, once files have been coming for that long. A
// large file on a slow line takes what it takes; only a line that has all but stopped ends it.
struct StallRule {
    std::chrono::milliseconds window{60'000};
    std::int64_t leastBytes = 524'288;
};

// The failure of downloads that stalled by the rule: what arrived over its window.
class DownloadStalled : public Invalid {
  public:
    DownloadStalled(std::int64_t arrived, StallRule rule);
    const std::int64_t arrived;
    const StallRule rule;
};

// The download phase of one update: the listing's fetch, then the files that its installation
// must fetch. Any thread counts what it fetched, copied or dropped; only the update's own thread,
// the one that made the phase, tells the observer, the status and the log, in relay(). It ends
// once: after the last file was fetched and checked, when nothing is left to fetch, or at the first
// failure (by the destructor, while the failure is on its way out). When files were to be fetched,
// its end writes the launch log's line of what they fetched and whether that was all of them, and,
// when it tried to build any file from its predecessor, a line of how those bytes came, and when
// any file came as its compressed copy, a line of what those copies sent for how many bytes. While
// files come, the phase watches their rate by its stall rule. Observers and the log never fail the
// update.
class DownloadPhase {
  public:
    using Clock = std::chrono::steady_clock;

    DownloadPhase(const DownloadObserver& observer, TextCallback status, TextCallback log,
                  StallRule rule);
    ~DownloadPhase();
    DownloadPhase(const DownloadPhase&) = delete;
    DownloadPhase& operator=(const DownloadPhase&) = delete;

    // The update's thread: the files to fetch are known, their count and signed size; with none
    // the phase ends.
    void planned(std::int64_t files, std::int64_t bytes);
    // The update's thread: passes on what was counted since the last relay, and takes note of
    // the files' bytes for the stall rule.
    void relay();
    // The update's thread: whether the files' downloads have stalled by the rule, and the error
    // that stops them then, which names their rate.
    bool stalled() const;
    DownloadStalled stalledError() const;

    // Any thread.
    void listingArrived(std::int64_t bytes) { listing_ += bytes; }
    // A file's download began: the user is told once for each.
    void fileBegun() { ++begun_; }
    void arrived(std::int64_t bytes) { arrived_ += bytes; }
    // Bytes of a file that were here already: copied from its predecessor, or left by an earlier
    // attempt. Done, though they did not arrive.
    void reused(std::int64_t bytes) { reused_ += bytes; }
    // Bytes told as arrived and as reused that are no longer done: what a download dropped.
    void dropped(std::int64_t arrived, std::int64_t reused) {
        droppedArrived_ += arrived;
        droppedReused_ += reused;
    }
    // A file was fetched and checked.
    void fetched() { ++fetched_; }
    // A file built from its predecessor, with the bytes it reused and those it fetched (its index
    // and its ranges); a delta that gave way to the whole file, with the bytes it fetched.
    void deltaBuilt(std::int64_t reused, std::int64_t fetched);
    void deltaFellBack(std::int64_t fetched);
    // A file decoded from its compressed copy, with the copy's bytes that arrived and its size.
    void compressedBuilt(std::int64_t sent, std::int64_t fileBytes);

  private:
    void end();

    // The bytes of files that had arrived over the window, to now.
    std::int64_t arrivedInWindow() const;

    const DownloadObserver& observer_;
    const TextCallback status_;
    const TextCallback log_;
    const StallRule rule_;
    const Clock::time_point began_;
    // Since when files have been coming; what of them had arrived when, a sample each relay.
    std::optional<Clock::time_point> filesBegan_;
    std::deque<std::pair<Clock::time_point, std::int64_t>> samples_;

    std::atomic<std::int64_t> listing_{0}, begun_{0}, arrived_{0}, reused_{0}, droppedArrived_{0},
        droppedReused_{0}, fetched_{0};
    std::atomic<std::int64_t> deltaFiles_{0}, deltaReused_{0}, deltaFetched_{0}, deltaFallbacks_{0};
    std::atomic<std::int64_t> compressedFiles_{0}, compressedSent_{0}, compressedBytes_{0};
    // What relay() has passed on of the counters above; the update's thread only.
    struct Relayed {
        std::int64_t listing = 0, begun = 0, arrived = 0, reused = 0, droppedArrived = 0,
                     droppedReused = 0, fetched = 0;
    } relayed_;
    std::int64_t files_ = 0;
    bool ended_ = false;
};

}  // namespace velmora
