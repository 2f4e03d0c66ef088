// Downloads go to disk as they arrive and stay there, by digest, until their listing is accepted:
// on a slow or broken connection, a file that arrived whole is never fetched again.
#include <set>

#include "files/FolderListing.h"
#include "files/RemoveTree.h"
#include "files/Sha256.h"
#include "files/StagedFile.h"
#include "updater/DownloadPhase.h"
#include "updater/PathPrimitives.h"
#include "updater/ProductionGameUpdater.h"

namespace velmora {

namespace {
constexpr const char* cacheName = "cache";
}  // namespace

Location ProductionGameUpdater::cached(const std::string& sha256) const {
    return root_ / cacheName / sha256;
}

std::optional<Folder> ProductionGameUpdater::cacheFolder(bool create) const {
    const Place place = placeOf(root_ / cacheName);
    if (create) {
        ensureFolder(place);
    } else if (!isFolder(place)) {
        return std::nullopt;
    }
    return place.openAsFolder();
}

bool ProductionGameUpdater::inCache(const Row& row) const {
    const Place file = placeOf(cached(row.sha256));
    const auto status = inspectRegular(file);
    if (!status) return false;
    if (status->st_size == row.bytes && hashFile(file) == row.sha256) return true;
    unlinkFile(file);
    return false;
}

void ProductionGameUpdater::download(const Row& row, DownloadPhase& phase) const {
    const auto cache = cacheFolder(true);
    StagedFile staged(*cache, row.sha256, 0600);
    Sha256 digest;
    std::int64_t received = 0;
    fetchInto("files/" + row.sha256, row.bytes, phase, [&](std::span<const std::uint8_t> piece) {
        staged.write(piece);
        digest.update(piece);
        received += static_cast<std::int64_t>(piece.size());
        phase.arrived(static_cast<std::int64_t>(piece.size()));
    });
    if (received != row.bytes || digest.hexDigest() != row.sha256) {
        throw Invalid("Downloaded update file did not match its signature.", FailureReason::digest);
    }
    staged.commit();
}

void ProductionGameUpdater::pruneCache(const Listing& incoming) const {
    const auto cache = cacheFolder(false);
    if (!cache) return;
    std::set<std::string> delivered;
    for (const auto& row : incoming.files) delivered.insert(row.sha256);
    for (const auto& name : listFolder(*cache)) {
        if (!delivered.contains(name)) unlinkFile(Place(*cache, name));
    }
}

void ProductionGameUpdater::dropCache() const {
    const Place cache = placeOf(root_ / cacheName);
    if (!isFolder(cache)) return;
    removeTree(cache);
    syncFolder(cache.folder());
}

}  // namespace velmora
