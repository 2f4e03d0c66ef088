/*
 * Turns the updater's callbacks into bar steps and a line of text, handed on through show_.
 * Network bytes, the files' bytes and reused bytes are counted apart, because the rate, the text
 * and the bar each need a different sum. began() resets the download's counts and started() brings
 * the total, which switches the display from the listing to the files. Checks keep their own
 * counts but share shownAt_ with the download. Nothing here locks, so the callbacks must not run
 * at the same time.
 */
#include "main/DownloadProgressCounter.h"

#include <algorithm>

#include "platform/posix/Uptime.h"

namespace velmora {

namespace {

// Works in double, so the product cannot overflow, and truncates: 634 of 1822 gives 347 steps. An
// empty total gives 0 instead of a division by zero.
int stepsOf(std::int64_t done, std::int64_t total) {
    if (total <= 0) return 0;
    return static_cast<int>(std::clamp<double>(
        DownloadProgressCounter::barSteps * static_cast<double>(done) / static_cast<double>(total),
        0, DownloadProgressCounter::barSteps));
}

}  // namespace

DownloadProgressCounter::DownloadProgressCounter(Show show, std::function<void()> ended)
    : show_(std::move(show)), ended_(std::move(ended)) {}

DownloadObserver DownloadProgressCounter::observer() {
    return {
        .began = [this] { began(); },
        .started = [this](std::int64_t, std::int64_t bytes) { started(bytes); },
        .arrived = [this](std::int64_t bytes) { arrived(bytes); },
        .finished = [this](const DownloadSummary&) { ended_(); },
        .reused = [this](std::int64_t bytes) { here_ += bytes; },
        .dropped =
            [this](std::int64_t arrived, std::int64_t reused) {
                // network_ keeps the dropped bytes: they did cross the network, and a falling
                // count would distort the rate.
                arrived_ -= arrived;
                here_ -= reused;
            },
        .tick = [this] { showProgress(); },
    };
}

CheckObserver DownloadProgressCounter::checks() {
    return {
        .started =
            [this](std::int64_t bytes) {
                checkTotal_ = bytes;
                checked_ = 0;
                checkStartedAt_ = now();
                checkShown_ = false;
            },
        .checked =
            [this](std::int64_t bytes) {
                checked_ += bytes;
                showCheck();
            },
        .finished =
            [this] {
                // A check that ended before its bar appeared has nothing to take down.
                if (checkShown_) ended_();
            },
    };
}

double DownloadProgressCounter::now() const {
    return clock_ ? clock_() : uptimeSeconds();
}

void DownloadProgressCounter::began() {
    const double at = now();
    total_.reset();
    network_ = arrived_ = here_ = 0;
    startedAt_ = shownAt_ = lastArrivalAt_ = at;
    meter_ = RateMeter{};
    // A first sample of zero bytes lets the rate be measured from the start of the phase.
    meter_.sample(at, 0);
}

void DownloadProgressCounter::started(std::int64_t bytes) {
    total_ = bytes;
    // The files are counted from zero here, while here_ keeps what was reused since began().
    arrived_ = 0;
    showProgress(true);
}

void DownloadProgressCounter::arrived(std::int64_t bytes) {
    network_ += bytes;
    if (total_) arrived_ += bytes;
    lastArrivalAt_ = now();
    // The bytes that complete the total are shown at once; otherwise the refresh limit could leave
    // the bar short of its end.
    showProgress(total_ && arrived_ + here_ >= *total_);
}

void DownloadProgressCounter::showProgress(bool anyway) {
    const double at = now();
    // A listing that arrives at once shows nothing; a slow one shows it is arriving.
    if (!total_ && at - startedAt_ < listingGrace) return;
    if (!anyway && at - shownAt_ < refresh) return;
    shownAt_ = at;
    // Sampled after the refresh test, so a burst of small arrivals does not fill the meter with
    // samples.
    meter_.sample(at, network_);
    const DownloadState state{
        .arrived = total_ ? arrived_ : network_,
        .toDownload = total_ ? std::optional(*total_ - here_) : std::nullopt,
        .here = here_,
        .bytesPerSecond = meter_.rate(),
        .waiting = at - lastArrivalAt_ >= waitingAfter,
    };
    // The bar counts reused bytes but the text sets them apart: with 100 MB in all, 30 here and 20
    // arrived, the bar stands at 500 steps over "20 MB of 70 MB".
    show_(total_ ? std::optional(stepsOf(arrived_ + here_, *total_)) : std::nullopt,
          downloadProgressText(state));
}

void DownloadProgressCounter::showCheck() {
    const double at = now();
    if (at - checkStartedAt_ < checkGrace) return;
    // The first showing skips the refresh limit, since shownAt_ may still hold a download's time,
    // and so does the one that completes the check.
    if (checkShown_ && at - shownAt_ < refresh && checked_ < checkTotal_) return;
    checkShown_ = true;
    shownAt_ = at;
    show_(stepsOf(checked_, checkTotal_), checkProgressText(checked_, checkTotal_));
}

}  // namespace velmora
