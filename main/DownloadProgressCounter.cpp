#include "main/DownloadProgressCounter.h"

#include <algorithm>

#include "platform/posix/Uptime.h"

namespace velmora {

DownloadProgressCounter::DownloadProgressCounter(Show show, std::function<void()> ended)
    : show_(std::move(show)), ended_(std::move(ended)) {}

DownloadObserver DownloadProgressCounter::observer() {
    return {
        .began = [this] { began(); },
        .started = [this](std::int64_t, std::int64_t bytes) { started(bytes); },
        .arrived = [this](std::int64_t bytes) { arrived(bytes); },
        .finished = [this](const DownloadSummary&) { ended_(); },
        // Reused bytes are done as much as arrived ones: the total is the files' whole size.
        .reused = [this](std::int64_t bytes) { arrived(bytes); },
        .dropped = [this](std::int64_t bytes) { done_ -= bytes; },
    };
}

double DownloadProgressCounter::now() const {
    return clock_ ? clock_() : uptimeSeconds();
}

void DownloadProgressCounter::began() {
    const double at = now();
    total_.reset();
    done_ = 0;
    startedAt_ = at;
    shownAt_ = at;
    meter_ = RateMeter{};
    meter_.sample(at, 0);
}

void DownloadProgressCounter::started(std::int64_t bytes) {
    // The listing's bytes count in the total as in what is done.
    const double at = now();
    total_ = done_ + bytes;
    shownAt_ = at;
    meter_.sample(at, done_);
    showProgress();
}

void DownloadProgressCounter::arrived(std::int64_t bytes) {
    done_ += bytes;
    const double at = now();
    // A listing that arrives at once shows nothing; a slow one shows it is arriving.
    if (!total_ && at - startedAt_ < listingGrace) return;
    // Pieces arrive by the thousand a second; the window needs a few of them.
    const bool complete = total_ && done_ >= *total_;
    if (at - shownAt_ < refresh && !complete) return;
    shownAt_ = at;
    meter_.sample(at, done_);
    showProgress();
}

void DownloadProgressCounter::showProgress() {
    std::optional<int> steps;
    if (total_) {
        steps = *total_ > 0 ? static_cast<int>(
                                  std::min<double>(barSteps, barSteps * static_cast<double>(done_) /
                                                                 static_cast<double>(*total_)))
                            : 0;
    }
    show_(steps, downloadProgressText(done_, total_, meter_.rate()));
}

}  // namespace velmora
