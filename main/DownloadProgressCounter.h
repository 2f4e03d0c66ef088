#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "main/DownloadProgress.h"
#include "updater/UpdateInterfaces.h"

namespace velmora {

// Counts the download phase of the update stage, and the checks of the installed files, as the
// updater tells them on its thread, and says what the window shows of them: a bar under the status
// text, and under it the line of downloadProgressText or checkProgressText. The line keeps time
// with the updater's ticks, whether or not bytes come. While the listing, whose size is not known,
// is still arriving after `listingGrace`, the bar is busy and the line shows the bytes and the
// rate; a check shows its bar once it has run for `checkGrace`.
class DownloadProgressCounter {
  public:
    // The bar's steps: tenths of a percent.
    static constexpr int barSteps = 1000;
    // The shortest time between two updates of the bar.
    static constexpr double refresh = 0.25;
    static constexpr double listingGrace = 1.0;
    // Nothing came for this long: the server is waited for.
    static constexpr double waitingAfter = 3.0;
    static constexpr double checkGrace = 1.0;

    // `show` gets the bar's steps done of `barSteps`, none while the total is not known, and the
    // line under the bar; `ended` is told once the phase or the check has ended, when it showed
    // anything. Both on the updater's thread.
    using Show = std::function<void(std::optional<int> steps, const std::string& text)>;
    DownloadProgressCounter(Show show, std::function<void()> ended);

    // The updater's observers; they count into this object, which must outlive them.
    DownloadObserver observer();
    CheckObserver checks();
    // Tests drive the clock (monotonic seconds); the launcher uses uptime.
    void setClock(std::function<double()> clock) { clock_ = std::move(clock); }

  private:
    double now() const;
    void began();
    void started(std::int64_t bytes);
    void arrived(std::int64_t bytes);
    // Shows the phase as it stands, at most every `refresh` unless `anyway`.
    void showProgress(bool anyway = false);
    void showCheck();

    Show show_;
    std::function<void()> ended_;
    std::function<double()> clock_;
    // The files' signed size, known once the listing is in.
    std::optional<std::int64_t> total_;
    // Every network byte, for the rate; of them, the files'.
    std::int64_t network_ = 0;
    std::int64_t arrived_ = 0;
    std::int64_t here_ = 0;
    double startedAt_ = 0;
    double shownAt_ = 0;
    double lastArrivalAt_ = 0;
    RateMeter meter_;
    // The check under way: its files' size, what of it was read, since when.
    std::int64_t checkTotal_ = 0;
    std::int64_t checked_ = 0;
    double checkStartedAt_ = 0;
    bool checkShown_ = false;
};

}  // namespace velmora
