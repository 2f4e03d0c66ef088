// The text under the launcher's download bar: bytes done of the total, the rate and the time
// left, in decimal units, built without the C library's locale-dependent number formatting.
#include "main/DownloadProgress.h"

#include <cmath>
#include <limits>

#include "platform/DecimalSize.h"

namespace velmora {

namespace {

constexpr const char* separator = " \u00b7 ";

// Built by appending: GCC 12 at -O3 misreads `"literal" + std::string&&` as an overlapping copy.
std::string aboutLeft(long long amount, const char* unit, long long minutes = 0) {
    std::string text = "about ";
    text += std::to_string(amount);
    text += unit;
    // Zero minutes are left out, so two full hours read "about 2 h left".
    if (minutes) {
        text += ' ';
        text += std::to_string(minutes);
        text += " min";
    }
    text += " left";
    return text;
}

}  // namespace

std::string timeLeft(double seconds) {
    // Written as a negation so that NaN, which fails every comparison, becomes 0 as well; the
    // least shown is then 1 s.
    if (!(seconds > 0)) seconds = 0;
    if (seconds < 10)
        return aboutLeft(std::max<long long>(1, std::llround(std::ceil(seconds))), " s");
    // The limit is 55 because rounding up to fives from there would give 60 s: 51 reads as 55 s,
    // while 56 goes on to the minutes and reads as 1 min.
    if (seconds <= 55) return aboutLeft(std::llround(std::ceil(seconds / 5) * 5), " s");
    if (seconds < 3600) {
        const long long minutes = std::max<long long>(1, std::llround(seconds / 60));
        // From 3570 s the rounding reaches 60 minutes, which falls through and reads as 1 h.
        if (minutes < 60) return aboutLeft(minutes, " min");
    }
    // The cap keeps an enormous or infinite time within what llround can return.
    const double capped = std::min(seconds, 1e12);
    const long long totalMinutes = std::llround(capped / 60);
    return aboutLeft(totalMinutes / 60, " h", totalMinutes % 60);
}

std::string downloadProgressText(const DownloadState& state) {
    const auto& rate = state.bytesPerSecond;
    // An infinite, NaN or negative rate is treated like one not yet known.
    const bool known = rate && std::isfinite(*rate) && *rate >= 0;
    std::string text;
    if (state.toDownload && state.arrived == 0 && !known && !state.waiting) {
        text = decimalSize(*state.toDownload) + " to download";
    } else {
        text = decimalSize(state.arrived, true);
        if (state.toDownload) text += " of " + decimalSize(*state.toDownload);
        if (state.waiting) {
            text += separator;
            text += "Waiting for the update server\u2026";
        } else if (known) {
            // A double beyond the range of int64 must not be cast, so the rate is cut just below
            // that range first.
            text +=
                separator + decimalSize(static_cast<std::int64_t>(std::min(*rate, 9e18))) + "/s";
            // Keeps the division away from a zero rate and from a negative remainder. With 312 MB
            // of 1.5 GB at 24 MB/s, 1188 / 24 gives 49.5 s, shown as 50 s.
            if (*rate > 0 && state.toDownload && *state.toDownload > state.arrived) {
                text += separator +
                        timeLeft(static_cast<double>(*state.toDownload - state.arrived) / *rate);
            }
        }
    }
    if (state.here > 0) text += separator + decimalSize(state.here) + " already here";
    return text;
}

std::string checkProgressText(std::int64_t checked, std::int64_t total) {
    return decimalSize(checked, true) + " of " + decimalSize(total) + " checked";
}

// Times must not run backwards. With samples at 0, 3, 6 and 9 s the cutoff is 4 s: the one at 0
// goes, the one at 3 stays, and the rate covers 6 s.
void RateMeter::sample(double seconds, std::int64_t done) {
    samples_.emplace_back(seconds, done);
    // Keep one sample at or before the span's start, so the span stays covered.
    while (samples_.size() > 2 && samples_[1].first <= seconds - spanSeconds) samples_.pop_front();
}

std::optional<double> RateMeter::rate() const {
    if (samples_.size() < 2) return std::nullopt;
    const auto& [firstTime, firstDone] = samples_.front();
    const auto& [lastTime, lastDone] = samples_.back();
    const double span = lastTime - firstTime;
    // Also keeps samples taken at the same moment from dividing by zero.
    if (span < shortestSpanSeconds) return std::nullopt;
    return static_cast<double>(lastDone - firstDone) / span;
}

}  // namespace velmora
