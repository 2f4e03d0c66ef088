// Whether a verified listing may follow the one last accepted: no rollback, no silent change of
// an accepted version, and nothing an earlier update delivered or removed forgotten.
#include <unordered_set>

#include "updater/ProductionGameUpdater.h"

namespace velmora {

void ProductionGameUpdater::admissible(const Listing& next, const std::optional<Listing>& over) {
    if (!over) return;
    if (next.version < over->version) throw Invalid("Older update refused.", FailureReason::older);
    if (next.version == over->version) {
        if (next.payload != over->payload) {
            throw Invalid("Changed payload at the same version.",
                          FailureReason::sameVersionChanged);
        }
        return;
    }
    const auto offered = next.paths();
    const std::unordered_set<std::string> nextPaths(offered.begin(), offered.end());
    for (const auto& path : over->paths()) {
        if (!nextPaths.contains(path)) throw Invalid("Incomplete cumulative update.");
    }
}

}  // namespace velmora
