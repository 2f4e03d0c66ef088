// Downloads go to disk as they arrive and stay there, by digest, until their listing is accepted:
// on a slow or broken connection, a file that arrived whole is never fetched again, and one cut
// short is continued from where it stopped.
#include <set>

#include "files/FolderListing.h"
#include "files/RemoveTree.h"
#include "files/ResumableFile.h"
#include "files/Sha256.h"
#include "updater/DownloadPhase.h"
#include "updater/PathPrimitives.h"
#include "updater/ProductionGameUpdater.h"
#include "updater/Transfer.h"

namespace velmora {

namespace {

constexpr const char* cacheName = "cache";

// Where a download stands until it is whole, beside the cache's entry it becomes.
std::string partialName(const std::string& sha256) {
    return sha256 + ".partial";
}

// A download cut short by the connection, the clock or the user: what arrived is worth keeping.
bool cutShort(const Error& failure) {
    if (dynamic_cast<const NetworkError*>(&failure)) return true;
    const auto reason = reasonOf(failure);
    return reason == FailureReason::cancelled || reason == FailureReason::timeout;
}

// An answer refused or bytes that proved wrong: starting afresh may do better.
bool refused(const Error& failure) {
    const auto* invalid = dynamic_cast<const ProductionGameUpdater::Invalid*>(&failure);
    return invalid && !cutShort(failure) && invalid->reason != FailureReason::disk;
}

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
    ResumableFile partial(*cache, partialName(row.sha256), newFileMode);
    const std::int64_t held = partial.heldBytes();
    if (held > 0 && held <= row.bytes && rangeFetcher_) {
        try {
            complete(row, partial, phase);
            return;
        } catch (const Error& failure) {
            if (!refused(failure)) throw;
        }
        // Once: the file whole, from its first byte.
    }
    if (held > 0) {
        partial.discard();
        ResumableFile fresh(*cache, partialName(row.sha256), newFileMode);
        complete(row, fresh, phase);
        return;
    }
    complete(row, partial, phase);
}

void ProductionGameUpdater::complete(const Row& row, ResumableFile& partial,
                                     DownloadPhase& phase) const {
    // What an earlier attempt left is hashed again: nothing on disk is trusted.
    Sha256 digest;
    std::int64_t received = partial.heldBytes();
    partial.readHeld([&](std::span<const std::uint8_t> piece) { digest.update(piece); });
    if (received > 0) phase.reused(received);
    const Sink sink = [&](std::span<const std::uint8_t> piece) {
        partial.write(piece);
        digest.update(piece);
        received += static_cast<std::int64_t>(piece.size());
        phase.arrived(static_cast<std::int64_t>(piece.size()));
    };
    const std::string name = "files/" + row.sha256;
    try {
        if (received == 0) {
            fetchInto(name, row.bytes, phase, sink);
        } else if (received < row.bytes) {
            fetchRangeInto(
                name, {.offset = received, .length = row.bytes - received, .fileBytes = row.bytes},
                phase, sink);
        }
    } catch (const Error& failure) {
        if (!cutShort(failure) || received == 0) {
            partial.discard();
            phase.dropped(received);
        }
        throw;
    }
    if (received != row.bytes || digest.hexDigest() != row.sha256) {
        partial.discard();
        phase.dropped(received);
        throw Invalid("Downloaded update file did not match its signature.", FailureReason::digest);
    }
    partial.commit(row.sha256);
}

void ProductionGameUpdater::pruneCache(const Listing& incoming) const {
    const auto cache = cacheFolder(false);
    if (!cache) return;
    std::set<std::string> delivered;
    for (const auto& row : incoming.files) {
        delivered.insert(row.sha256);
        delivered.insert(partialName(row.sha256));
    }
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
