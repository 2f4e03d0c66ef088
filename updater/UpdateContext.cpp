/*
 * Looks up, links and verifies files through one shared set of digests, so that a digest known
 * before a link can still serve after it.
 */
#include "updater/UpdateContext.h"

#include "updater/Verification.h"

namespace velmora {

std::optional<std::string> UpdateContext::digestAt(const Place& place) {
    const auto found = InspectedFile::at(place);
    if (!found) return std::nullopt;
    return found->sha256(digests);
}

void UpdateContext::linkKeepingDigest(const InspectedFile& from, const Place& to,
                                      std::optional<std::uint16_t> mode, NameSync sync) {
    from.linkOrCopyTo(to, mode, sync);
    // `from` keeps the status it had before the link, so the new name is inspected afresh to pair
    // both; with nothing there, no digest is carried.
    if (const auto named = InspectedFile::at(to)) digests.carry(from.status(), named->status());
}

void UpdateContext::verify(const std::optional<UpdateListing>& release) {
    verifyRelease(release, baseline, folders, digests, log, checks, &differingPath);
}

}  // namespace velmora
