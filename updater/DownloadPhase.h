#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

#include "updater/Invalid.h"
#include "updater/UpdateInterfaces.h"

namespace velmora {

// The download phase of one update: the listing's fetch, then the files that its installation
// must fetch. Any thread counts what it fetched, copied or dropped; only the update's own thread,
// the one that made the phase, tells the observer, the status and the log, in relay(). It ends
// once: after the last file was fetched and checked, when nothing is left to fetch, or at the first
// failure (by the destructor, while the failure is on its way out). When files were to be fetched,
// its end writes the launch log's line of what they fetched and whether that was all of them, and,
// when it tried to build any file from its predecessor, a line of how those bytes came, and when
// any file came as its compressed copy, a line of what those copies sent for how many bytes. The
// phase has a deadline: its limit for no bytes from its start, then its limit for the signed size
// of the files to fetch once that is known. Observers and the log never fail the update.
class DownloadPhase {
  public:
    using Clock = std::chrono::steady_clock;
    // The longest the whole phase may take when it must fetch files of `bytes` bytes in all.
    using Limit = std::function<std::chrono::milliseconds(std::int64_t bytes)>;

    DownloadPhase(const DownloadObserver& observer, TextCallback status, TextCallback log,
                  Limit limit);
    ~DownloadPhase();
    DownloadPhase(const DownloadPhase&) = delete;
    DownloadPhase& operator=(const DownloadPhase&) = delete;

    // The update's thread: the files to fetch are known, their count and signed size; with none
    // the phase ends.
    void planned(std::int64_t files, std::int64_t bytes);
    // The update's thread: passes on what was counted since the last relay.
    void relay();
    bool pastDeadline() const { return Clock::now() > deadline_; }
    // The error of a phase stopped at its deadline.
    Invalid timedOut() const;

    // Any thread.
    void listingArrived(std::int64_t bytes) { listing_ += bytes; }
    // A file's download began: the user is told once for each.
    void fileBegun() { ++begun_; }
    void arrived(std::int64_t bytes) { arrived_ += bytes; }
    // Bytes of a file that were here already: copied from its predecessor, or left by an earlier
    // attempt. Done, though they did not arrive.
    void reused(std::int64_t bytes) { reused_ += bytes; }
    // Bytes told as done that are no longer: what a download dropped.
    void dropped(std::int64_t bytes) { dropped_ += bytes; }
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

    const DownloadObserver& observer_;
    const TextCallback status_;
    const TextCallback log_;
    const Limit limit_;
    const Clock::time_point began_;
    std::chrono::milliseconds allowed_;
    Clock::time_point deadline_;

    std::atomic<std::int64_t> listing_{0}, begun_{0}, arrived_{0}, reused_{0}, dropped_{0},
        fetched_{0};
    std::atomic<std::int64_t> deltaFiles_{0}, deltaReused_{0}, deltaFetched_{0}, deltaFallbacks_{0};
    std::atomic<std::int64_t> compressedFiles_{0}, compressedSent_{0}, compressedBytes_{0};
    // What relay() has passed on of the counters above; the update's thread only.
    struct Relayed {
        std::int64_t listing = 0, begun = 0, arrived = 0, reused = 0, dropped = 0, fetched = 0;
    } relayed_;
    std::int64_t files_ = 0;
    bool ended_ = false;
};

}  // namespace velmora
