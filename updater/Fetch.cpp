// Every download of the update stage: one file of the update server, streamed, stopped by the
// user's cancellation or at the download phase's deadline.
#include "updater/DownloadPhase.h"
#include "updater/ProductionGameUpdater.h"

namespace velmora {

namespace {

// Runs `fetch` with a cancellation that also stops it at the phase's deadline.
template <typename Fetch>
void guarded(const ProductionGameUpdater::Cancelled& cancelled, const DownloadPhase& phase,
             const Fetch& fetch) {
    const auto stop = [&] { return phase.stopRequested(cancelled); };
    try {
        fetch([&] { return stop() || phase.pastDeadline(); });
    } catch (const ProductionGameUpdater::Invalid& stopped) {
        // Stopped by the deadline, not by the user: the phase took too long.
        if (stopped.reason == FailureReason::cancelled && phase.pastDeadline() && !stop()) {
            throw phase.timedOut();
        }
        throw;
    }
}

}  // namespace

void ProductionGameUpdater::fetchInto(const std::string& name, std::int64_t limit,
                                      const DownloadPhase& phase, const Sink& sink) const {
    guarded(cancelled_, phase, [&](const Cancelled& stop) { fetcher_(name, limit, stop, sink); });
}

void ProductionGameUpdater::fetchRangeInto(const std::string& name, const ByteRange& range,
                                           const DownloadPhase& phase, const Sink& sink) const {
    guarded(cancelled_, phase,
            [&](const Cancelled& stop) { rangeFetcher_(name, range, stop, sink); });
}

}  // namespace velmora
