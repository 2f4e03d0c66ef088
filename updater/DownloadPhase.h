#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

#include "updater/ProductionGameUpdater.h"

namespace velmora {

// The download phase of one update: the listing's fetch, then the files that its installation
// must fetch. It tells its observer as it goes and ends once: after the last file was fetched
// and checked, when nothing is left to fetch, or at the first failure (by the destructor, while
// the failure is on its way out). When files were to be fetched, its end writes the launch log's
// line of what they fetched and whether that was all of them, and, when it tried to build any file
// from its predecessor, a line of how those bytes came. The whole phase has a deadline:
// its limit for no bytes from its start, then its limit for the signed size of the files to
// fetch once that is known. Observers and the log never fail the update.
//
// Files may be fetched on threads of their own. What they report waits until the phase's own
// thread, the one that made it, relays it: the observer and the log are only ever called there.
class DownloadPhase {
  public:
    using Observer = ProductionGameUpdater::DownloadObserver;
    using Clock = std::chrono::steady_clock;

    DownloadPhase(const Observer& observer, ProductionGameUpdater::TextCallback log,
                  ProductionGameUpdater::PhaseLimit limit);
    ~DownloadPhase();
    DownloadPhase(const DownloadPhase&) = delete;
    DownloadPhase& operator=(const DownloadPhase&) = delete;

    // A piece of the listing arrived.
    void listingArrived(std::int64_t bytes);
    // The files to fetch are known: their count and signed size. With none the phase ends.
    void planned(std::int64_t files, std::int64_t bytes);
    // A piece of a file arrived; a file was fetched and checked.
    void arrived(std::int64_t bytes);
    void fetched();
    // Bytes of a file copied from its predecessor: done, though they did not arrive.
    void reused(std::int64_t bytes);
    // A file built from its predecessor, with the bytes it reused and those it fetched (its index
    // and its ranges); a file whose delta gave way to the whole file, with the bytes that delta
    // fetched and those it had told as done, which are no longer. Any thread may tell them.
    void deltaBuilt(std::int64_t reused, std::int64_t fetched);
    void deltaFellBack(std::int64_t fetched, std::int64_t told);
    // Bytes told as done that are no longer: what a download dropped.
    void dropped(std::int64_t told);

    // On the phase's own thread: passes on what the other threads reported since the last relay.
    void relay();
    // Asks the downloads on other threads to stop, as if cancelled; any thread may ask.
    void stopOthers() { othersStop_ = true; }
    // Whether a download should stop: on the phase's thread when `cancelled` says so, elsewhere
    // once stopOthers was called.
    bool stopRequested(const ProductionGameUpdater::Cancelled& cancelled) const;

    // The deadline is set before any other thread starts, so any thread may ask.
    bool pastDeadline() const { return Clock::now() > deadline_; }
    // The error of a phase stopped at its deadline.
    ProductionGameUpdater::Invalid timedOut() const;

  private:
    void end();
    bool elsewhere() const { return std::this_thread::get_id() != owner_; }

    const std::thread::id owner_ = std::this_thread::get_id();
    std::atomic<bool> othersStop_{false};
    // What other threads reported and the phase's thread has yet to relay, and deltas_; guarded
    // by pendingLock_.
    std::mutex pendingLock_;
    struct Pending {
        std::int64_t arrived = 0;
        std::int64_t reused = 0;
        std::int64_t dropped = 0;
        std::int64_t fetched = 0;
    } pending_;
    // Keeps what another thread reports for the phase's thread; answers whether it was kept.
    bool deferred(std::int64_t Pending::*field, std::int64_t amount);

    const Observer& observer_;
    const ProductionGameUpdater::TextCallback log_;
    const ProductionGameUpdater::PhaseLimit limit_;
    const Clock::time_point began_;
    std::chrono::milliseconds allowed_;
    Clock::time_point deadline_;
    std::int64_t files_ = 0;
    ProductionGameUpdater::DownloadSummary summary_;
    struct Deltas {
        std::int64_t files = 0;
        std::int64_t reused = 0;
        std::int64_t fetched = 0;
        std::int64_t fallbacks = 0;
    } deltas_;
    bool ended_ = false;
};

}  // namespace velmora
