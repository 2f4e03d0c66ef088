/*
 * Carries progress from download threads to one observer. Workers only add to atomic counters;
 * relay, on the update's thread, works out what each gained since the last call and passes that
 * on. planned starts the rate samples that stalled judges, and must come before relay can see the
 * phase complete. end runs once, from planned, relay or the destructor, and writes its summary
 * from the relayed figures.
 */
#include "updater/DownloadPhase.h"

#include "platform/LogText.h"

namespace velmora {

namespace {

// What a counter gained since it was last passed on, which it now is.
std::int64_t gained(const std::atomic<std::int64_t>& counter, std::int64_t& passedOn) {
    // Loaded once, so bytes added meanwhile are left for the next call: a counter at 500 with 300
    // passed on gives 200 and stores 500.
    const std::int64_t now = counter.load();
    const std::int64_t gain = now - passedOn;
    passedOn = now;
    return gain;
}

}  // namespace

DownloadPhase::DownloadPhase(const DownloadObserver& observer, TextCallback status,
                             TextCallback log, StallRule rule)
    : observer_(observer),
      status_(std::move(status)),
      log_(std::move(log)),
      rule_(rule),
      began_(Clock::now()) {
    // Comes after all members are set. The observer is held by reference and must outlive the
    // phase.
    if (observer_.began) observer_.began();
}

DownloadPhase::~DownloadPhase() {
    // An exception leaving a destructor would terminate the program, above all while another is
    // already on its way out.
    try {
        end();
    } catch (...) {
    }
}

void DownloadPhase::planned(std::int64_t files, std::int64_t bytes) {
    files_ = files;
    filesBegan_ = Clock::now();
    // The baseline sample: bytes counted before now do not enter the rate.
    samples_.emplace_back(*filesBegan_, arrived_.load());
    if (files == 0) {
        end();
        return;
    }
    if (observer_.started) observer_.started(files, bytes);
}

void DownloadPhase::relay() {
    if (ended_) return;
    // One message per file begun, so three begun since the last relay give three messages.
    for (auto begun = gained(begun_, relayed_.begun); begun > 0 && status_; --begun) {
        status_("Downloading Velmora updates\u2026");
    }
    if (const auto bytes = gained(reused_, relayed_.reused); bytes > 0 && observer_.reused) {
        observer_.reused(bytes);
    }
    const auto listing = gained(listing_, relayed_.listing);
    // The gain is taken before the observer is tested, so relayed_.arrived, which the samples and
    // summary use, advances even with no observer. Listing bytes are told along with it but stay
    // out of both.
    if (const auto bytes = listing + gained(arrived_, relayed_.arrived);
        bytes > 0 && observer_.arrived) {
        observer_.arrived(bytes);
    }
    const auto droppedArrived = gained(droppedArrived_, relayed_.droppedArrived);
    const auto droppedReused = gained(droppedReused_, relayed_.droppedReused);
    if ((droppedArrived > 0 || droppedReused > 0) && observer_.dropped) {
        observer_.dropped(droppedArrived, droppedReused);
    }
    if (observer_.tick) observer_.tick();
    // Only moves relayed_.fetched forward; the gain itself is not needed.
    gained(fetched_, relayed_.fetched);
    if (filesBegan_) {
        const auto now = Clock::now();
        samples_.emplace_back(now, relayed_.arrived);
        // One sample at or before the window's start is all the rule needs of the past.
        while (samples_.size() > 1 && samples_[1].first <= now - rule_.window) samples_.pop_front();
    }
    // Before planned both numbers may be 0, so the test of files_ keeps the phase from ending
    // early.
    if (files_ > 0 && relayed_.fetched == files_) end();
}

std::int64_t DownloadPhase::arrivedInWindow() const {
    return samples_.empty() ? 0 : samples_.back().second - samples_.front().second;
}

bool DownloadPhase::stalled() const {
    // No verdict until files have been coming for a full window, as a shorter span would be held
    // to the whole window's minimum.
    if (!filesBegan_ || files_ == 0 || Clock::now() - *filesBegan_ < rule_.window) return false;
    return arrivedInWindow() < rule_.leastBytes;
}

void DownloadPhase::deltaBuilt(std::int64_t reused, std::int64_t fetched) {
    ++deltaFiles_;
    deltaReused_ += reused;
    deltaFetched_ += fetched;
}

void DownloadPhase::deltaFellBack(std::int64_t fetched) {
    ++deltaFallbacks_;
    deltaFetched_ += fetched;
}

void DownloadPhase::compressedBuilt(std::int64_t sent, std::int64_t fileBytes) {
    ++compressedFiles_;
    compressedSent_ += sent;
    compressedBytes_ += fileBytes;
}

namespace {

std::string stalledText(std::int64_t bytes, StallRule rule) {
    const double window = std::chrono::duration<double>(rule.window).count();
    // The rate is cut to a whole number: 300,000 bytes over 60 s reads as 5000 bytes/s.
    return "The update downloads stalled: " + std::to_string(bytes) +
           " bytes arrived over the last " + logSeconds(window) + " s (" +
           std::to_string(static_cast<std::int64_t>(bytes / window)) +
           " bytes/s), fewer than the " + std::to_string(rule.leastBytes) + " they need.";
}

}  // namespace

DownloadStalled::DownloadStalled(std::int64_t arrived, StallRule rule)
    : Invalid(stalledText(arrived, rule), FailureReason::timeout), arrived(arrived), rule(rule) {}

DownloadStalled DownloadPhase::stalledError() const {
    return DownloadStalled(arrivedInWindow(), rule_);
}

void DownloadPhase::end() {
    if (ended_) return;
    // Set before any callback runs, so if one throws, the destructor's call returns at once
    // instead of reporting twice.
    ended_ = true;
    // Taken from what relay passed on, not the live counters, so the totals match what the
    // observer was told. After a failure, bytes counted since the last relay are left out.
    const DownloadSummary summary{
        .files = relayed_.fetched,
        .bytes = relayed_.arrived,
        .elapsedSeconds = std::chrono::duration<double>(Clock::now() - began_).count()};
    if (files_ > 0 && log_) {
        // `complete` compares files fetched with files planned: 3 of 5 gives 0.
        log_("production_update_fetched files=" + std::to_string(summary.files) + " bytes=" +
             std::to_string(summary.bytes) + " elapsed_s=" + logSeconds(summary.elapsedSeconds) +
             " complete=" + (summary.files == files_ ? "1" : "0"));
        if (deltaFiles_ + deltaFallbacks_ > 0) {
            log_("production_update_delta files=" + std::to_string(deltaFiles_) + " reused_bytes=" +
                 std::to_string(deltaReused_) + " fetched_bytes=" + std::to_string(deltaFetched_) +
                 " fallbacks=" + std::to_string(deltaFallbacks_));
        }
        if (compressedFiles_ > 0) {
            log_("production_update_compressed files=" + std::to_string(compressedFiles_) +
                 " sent_bytes=" + std::to_string(compressedSent_) +
                 " file_bytes=" + std::to_string(compressedBytes_));
        }
    }
    if (observer_.finished) observer_.finished(summary);
}

}  // namespace velmora
