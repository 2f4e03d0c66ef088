/*
 * Keeps downloaded files in one folder under the updater's root, named by digest, with unfinished
 * ones under a partial name. A download is written under its partial name, admit renames it to its
 * digest, and entry hands it out after checking it again. prune trims the folder to what a listing
 * delivers, and drop removes it whole. The object's only state is the open folder, so what is
 * cached is read from disk at each call.
 */
#include "updater/DownloadCache.h"

#include <fcntl.h>
#include <unistd.h>

#include <set>

#include "files/FolderListing.h"
#include "files/RemoveTree.h"
#include "files/ResumableFile.h"
#include "files/SafeFiles.h"
#include "platform/LogText.h"
#include "updater/CompressedCopy.h"

namespace velmora {

namespace {

Place cachePlace(const Folder& root) {
    return Place(root, std::string(DownloadCache::folderName));
}

}  // namespace

DownloadCache::DownloadCache(const Folder& root)
    : DownloadCache([&] {
          // The folder must exist before the delegated constructor opens it, so it is made while
          // the argument is computed.
          Place place = cachePlace(root);
          ensureFolder(place);
          return place;
      }()) {}

std::optional<DownloadCache> DownloadCache::existing(const Folder& root) {
    const Place place = cachePlace(root);
    if (!isFolder(place)) return std::nullopt;
    return DownloadCache(place);
}

std::optional<InspectedFile> DownloadCache::entry(const UpdateRow& row) const {
    const Place place(folder_, row.sha256);
    auto file = InspectedFile::at(place);
    if (!file) return std::nullopt;
    const auto status = file->status();
    // Link count and size come first because they are cheap; the whole file is hashed only when
    // both match.
    if (status.links == 1 && status.size == row.bytes && file->sha256() == row.sha256) return file;
    unlinkFile(place);
    return std::nullopt;
}

std::vector<InspectedFile> DownloadCache::admit(const std::vector<std::string>& digests) const {
    std::vector<FinishedFile> finished;
    // Commits all the digests in one call, before any entry is opened below.
    for (const auto& digest : digests) finished.push_back({partialName(digest), digest});
    commitFinished(folder_, finished);
    std::vector<InspectedFile> entries;
    for (const auto& digest : digests) {
        auto entry = InspectedFile::at(Place(folder_, digest));
        if (!entry) failFile(FileStep::missingFile, folder_.location() / digest);
        entries.push_back(std::move(*entry));
    }
    return entries;
}

void DownloadCache::prune(const UpdateListing& incoming, const TextCallback& log) const {
    std::set<std::string> delivered;
    for (const auto& row : incoming.files) {
        // Three names survive for each row: the whole file, its partial download, and the partial
        // download of its compressed copy.
        delivered.insert(row.sha256);
        delivered.insert(partialName(row.sha256));
        delivered.insert(partialName(CompressedCopy::fileName(row.sha256)));
    }
    for (const auto& name : listFolder(folder_)) {
        if (delivered.contains(name)) continue;
        struct stat status {};
        // Links are not followed, so a symbolic link is judged as itself, fails the regular-file
        // test and is left in place. A failed stat is treated the same way.
        const bool ours = fileCalls().fstatat(folder_.descriptor(), name.c_str(), &status,
                                              AT_SYMLINK_NOFOLLOW) == 0 &&
                          S_ISREG(status.st_mode) && status.st_uid == ::geteuid();
        if (ours) {
            unlinkFile(Place(folder_, name));
        } else if (log) {
            log("production_update_cache_skipped path=" +
                logQuoted((folder_.location() / name).string()));
        }
    }
}

void DownloadCache::drop(const Folder& root) {
    const Place cache = cachePlace(root);
    if (!isFolder(cache)) return;
    removeTree(cache);
    // Syncs the parent folder, so that the removal of the cache's name survives a crash.
    syncFolder(root);
}

}  // namespace velmora
