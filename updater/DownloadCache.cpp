// Downloads go to disk as they arrive and stay there, by digest, until their listing is accepted:
// on a slow or broken connection, a file that arrived whole is never fetched again.
#include <filesystem>
#include <set>

#include "files/RemoveTree.h"
#include "files/Sha256.h"
#include "files/StagedFile.h"
#include "updater/DownloadPhase.h"
#include "updater/ProductionGameUpdater.h"

namespace velmora {

namespace {
constexpr const char* cacheFolder = "cache";
}  // namespace

Location ProductionGameUpdater::cached(const std::string& sha256) const {
    return root_ / cacheFolder / sha256;
}

bool ProductionGameUpdater::inCache(const Row& row) const {
    const Location file = cached(row.sha256);
    const auto status = regular(file);
    if (!status) return false;
    if (status->size == row.bytes && fileSHA(file) == row.sha256) return true;
    removeFile(file);
    return false;
}

void ProductionGameUpdater::download(const Row& row, DownloadPhase& phase) const {
    directory(root_ / cacheFolder, true);
    StagedFile staged(cached(row.sha256), 0600);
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
    const Location folder = root_ / cacheFolder;
    if (!directory(folder)) return;
    std::set<std::string> delivered;
    for (const auto& row : incoming.files) delivered.insert(row.sha256);
    std::vector<std::string> stale;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename();
        if (!delivered.contains(name)) stale.push_back(name);
    }
    if (error) throw FileError("read", folder, error.value());
    for (const auto& name : stale) removeFile(folder / name);
}

void ProductionGameUpdater::dropCache() const {
    const Location folder = root_ / cacheFolder;
    if (!directory(folder)) return;
    removeTree(folder);
    syncDirectory(root_);
}

}  // namespace velmora
