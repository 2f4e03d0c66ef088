#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "main/DownloadProgress.h"
#include "updater/UpdateInterfaces.h"

namespace velmora {

// Counts the download phase of the update stage as the updater tells it, on the updater's thread,
// and says what the window shows of it: a bar under the status text, and under it the bytes done
// of the total, the rate and the time left. While the listing, whose size is not known, is still
// arriving after `listingGrace`, the bar is busy and the line shows the bytes and the rate.
class DownloadProgressCounter {
  public:
    // The bar's steps: tenths of a percent.
    static constexpr int barSteps = 1000;
    // The shortest time between two updates of the bar while bytes arrive.
    static constexpr double refresh = 0.25;
    static constexpr double listingGrace = 1.0;

    // `show` gets the bar's steps done of `barSteps`, none while the total is not known, and the
    // line under the bar; `ended` is told once the phase has ended. Both on the updater's thread.
    using Show = std::function<void(std::optional<int> steps, const std::string& text)>;
    DownloadProgressCounter(Show show, std::function<void()> ended);

    // The updater's observer; it counts into this object, which must outlive the phase.
    DownloadObserver observer();
    // Tests drive the clock (monotonic seconds); the launcher uses uptime.
    void setClock(std::function<double()> clock) { clock_ = std::move(clock); }

  private:
    double now() const;
    void began();
    void started(std::int64_t bytes);
    void arrived(std::int64_t bytes);
    // Shows the phase as it stands.
    void showProgress();

    Show show_;
    std::function<void()> ended_;
    std::function<double()> clock_;
    // Known once the listing is in.
    std::optional<std::int64_t> total_;
    std::int64_t done_ = 0;
    double startedAt_ = 0;
    double shownAt_ = 0;
    RateMeter meter_;
};

}  // namespace velmora
