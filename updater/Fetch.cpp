// Every download of the update stage: one file of the update server, streamed, stopped by the
// user's cancellation or at the download phase's deadline.
#include "updater/DownloadPhase.h"
#include "updater/ProductionGameUpdater.h"

namespace velmora {

void ProductionGameUpdater::fetchInto(const std::string& name, std::int64_t limit,
                                      const DownloadPhase& phase, const Sink& sink) const {
    try {
        fetcher_(name, limit, [&] { return cancelled_() || phase.pastDeadline(); }, sink);
    } catch (const Invalid& stopped) {
        // Stopped by the deadline, not by the user: the phase took too long.
        if (stopped.reason == FailureReason::cancelled && phase.pastDeadline() && !cancelled_()) {
            throw phase.timedOut();
        }
        throw;
    }
}

}  // namespace velmora
