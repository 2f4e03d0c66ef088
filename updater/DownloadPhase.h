#pragma once

#include <chrono>
#include <cstdint>

#include "updater/ProductionGameUpdater.h"

namespace velmora {

// The download phase of one update: the listing's fetch, then the files that its installation
// must fetch. It tells its observer as it goes and ends once: after the last file was fetched
// and checked, when nothing is left to fetch, or at the first failure (by the destructor, while
// the failure is on its way out). When files were to be fetched, its end writes the launch log's
// line of what they fetched and whether that was all of them. The whole phase has a deadline:
// its limit for no bytes from its start, then its limit for the signed size of the files to
// fetch once that is known. Observers and the log never fail the update.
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

    bool pastDeadline() const { return Clock::now() > deadline_; }
    // The error of a phase stopped at its deadline.
    ProductionGameUpdater::Invalid timedOut() const;

  private:
    void end();

    const Observer& observer_;
    const ProductionGameUpdater::TextCallback log_;
    const ProductionGameUpdater::PhaseLimit limit_;
    const Clock::time_point began_;
    std::chrono::milliseconds allowed_;
    Clock::time_point deadline_;
    std::int64_t files_ = 0;
    ProductionGameUpdater::DownloadSummary summary_;
    bool ended_ = false;
};

}  // namespace velmora
