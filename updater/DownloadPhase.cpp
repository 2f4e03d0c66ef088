#include "updater/DownloadPhase.h"

#include "updater/Text.h"

namespace velmora {

DownloadPhase::DownloadPhase(const Observer& observer, ProductionGameUpdater::TextCallback log,
                             ProductionGameUpdater::PhaseLimit limit)
    : observer_(observer),
      log_(std::move(log)),
      limit_(std::move(limit)),
      began_(Clock::now()),
      allowed_(limit_(0)),
      deadline_(began_ + allowed_) {
    if (observer_.began) observer_.began();
}

DownloadPhase::~DownloadPhase() {
    try {
        end();
    } catch (...) {
    }
}

void DownloadPhase::listingArrived(std::int64_t bytes) {
    if (observer_.arrived) observer_.arrived(bytes);
}

void DownloadPhase::planned(std::int64_t files, std::int64_t bytes) {
    files_ = files;
    allowed_ = limit_(bytes);
    deadline_ = began_ + allowed_;
    if (files == 0) {
        end();
        return;
    }
    if (observer_.started) observer_.started(files, bytes);
}

void DownloadPhase::relay() {
    Pending taken;
    {
        std::lock_guard lock(pendingLock_);
        std::swap(taken, pending_);
    }
    if (taken.reused > 0) reused(taken.reused);
    if (taken.arrived > 0) arrived(taken.arrived);
    dropped(taken.dropped);
    for (; taken.fetched > 0; --taken.fetched) fetched();
}

bool DownloadPhase::deferred(std::int64_t Pending::*field, std::int64_t amount) {
    if (!elsewhere()) return false;
    std::lock_guard lock(pendingLock_);
    pending_.*field += amount;
    return true;
}

bool DownloadPhase::stopRequested(const ProductionGameUpdater::Cancelled& cancelled) const {
    return elsewhere() ? othersStop_.load() : cancelled && cancelled();
}

void DownloadPhase::arrived(std::int64_t bytes) {
    if (deferred(&Pending::arrived, bytes)) return;
    summary_.bytes += bytes;
    if (observer_.arrived) observer_.arrived(bytes);
}

void DownloadPhase::fetched() {
    if (deferred(&Pending::fetched, 1)) return;
    if (++summary_.files == files_) end();
}

void DownloadPhase::reused(std::int64_t bytes) {
    if (deferred(&Pending::reused, bytes)) return;
    if (observer_.reused) observer_.reused(bytes);
}

void DownloadPhase::deltaBuilt(std::int64_t reused, std::int64_t fetched) {
    std::lock_guard lock(pendingLock_);
    ++deltas_.files;
    deltas_.reused += reused;
    deltas_.fetched += fetched;
}

void DownloadPhase::deltaFellBack(std::int64_t fetched, std::int64_t told) {
    {
        std::lock_guard lock(pendingLock_);
        ++deltas_.fallbacks;
        deltas_.fetched += fetched;
    }
    dropped(told);
}

void DownloadPhase::dropped(std::int64_t told) {
    if (deferred(&Pending::dropped, told)) return;
    if (observer_.dropped && told > 0) observer_.dropped(told);
}

ProductionGameUpdater::Invalid DownloadPhase::timedOut() const {
    return ProductionGameUpdater::Invalid(
        "The update downloads did not finish within their time limit of " +
            logSeconds(std::chrono::duration<double>(allowed_).count()) + " s.",
        FailureReason::timeout);
}

void DownloadPhase::end() {
    if (ended_) return;
    ended_ = true;
    summary_.elapsedSeconds = std::chrono::duration<double>(Clock::now() - began_).count();
    if (files_ > 0 && log_) {
        log_("production_update_fetched files=" + std::to_string(summary_.files) + " bytes=" +
             std::to_string(summary_.bytes) + " elapsed_s=" + logSeconds(summary_.elapsedSeconds) +
             " complete=" + (summary_.files == files_ ? "1" : "0"));
    }
    const Deltas deltas = [this] {
        std::lock_guard lock(pendingLock_);
        return deltas_;
    }();
    if (files_ > 0 && log_ && deltas.files + deltas.fallbacks > 0) {
        log_("production_update_delta files=" + std::to_string(deltas.files) + " reused_bytes=" +
             std::to_string(deltas.reused) + " fetched_bytes=" + std::to_string(deltas.fetched) +
             " fallbacks=" + std::to_string(deltas.fallbacks));
    }
    if (observer_.finished) observer_.finished(summary_);
}

}  // namespace velmora
