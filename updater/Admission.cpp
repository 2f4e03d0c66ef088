/*
 * Compares versions first, then payloads or paths, and throws Invalid at the first rule broken; a
 * plain return admits the listing, as it does when none was accepted before.
 */
#include "updater/Admission.h"

#include <unordered_set>

#include "updater/Invalid.h"

namespace velmora {

void admissible(const UpdateListing& next, const std::optional<UpdateListing>& over) {
    if (!over) return;
    if (next.version < over->version) throw Invalid("Older update refused.", FailureReason::older);
    if (next.version == over->version) {
        if (next.payload != over->payload) {
            throw Invalid("Changed payload at the same version.",
                          FailureReason::sameVersionChanged);
        }
        // The payload is unchanged, so accepting the same listing again needs no path check.
        return;
    }
    const auto offered = next.paths();
    const std::unordered_set<std::string> nextPaths(offered.begin(), offered.end());
    for (const auto& path : over->paths()) {
        if (!nextPaths.contains(path)) throw Invalid("Incomplete cumulative update.");
    }
}

}  // namespace velmora
