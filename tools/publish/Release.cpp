// A release folder as the publisher sees it, and the changes from the baseline that it makes.
#include "tools/publish/Release.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "files/Sha256.h"
#include "tools/publish/Command.h"
#include "tools/publish/InputFile.h"
#include "tools/publish/PathRules.h"
#include "updater/ParallelChecks.h"

namespace velmora::publish {

namespace {

namespace fs = std::filesystem;
using Updater = ProductionGameUpdater;

// Size and digest of one file, read through a descriptor that cannot be a link.
ReleaseFile measure(const fs::path& location, const std::string& path) {
    // The checks below look at the open descriptor and not at the path again, so the type and size
    // they test belong to the very file that is then read, even if the path is replaced meanwhile.
    const InputFile file(location, InputFile::Links::refuse);
    if (!file.opened()) refuseFile("open", location, file.openError());
    struct stat status {};
    if (::fstat(file.fd(), &status) != 0 || !S_ISREG(status.st_mode)) {
        refuse(path + " in the release is not a regular file");
    }
    // The limit itself still passes: 67108864 bytes are accepted, 67108865 are refused. Testing
    // the size first means an oversized file is refused before any of it is hashed.
    if (status.st_size > Updater::fileLimit) {
        refuse(wholePath(location) + " holds " + std::to_string(status.st_size) +
               " bytes, more than the 67108864 (64 MiB) a listed file may have");
    }
    // The size returned is counted from the pieces hashed, not taken from the earlier fstat, so
    // size and digest describe the same bytes even if the file's length changes during the read.
    Sha256 digest;
    std::int64_t bytes = 0;
    const int error = file.readPieces([&](std::span<const std::uint8_t> piece) {
        digest.update(piece);
        bytes += static_cast<std::int64_t>(piece.size());
        return true;
    });
    if (error) refuseFile("read", location, error);
    return {location, bytes, digest.hexDigest()};
}

}  // namespace

// A release holds only folders and regular files: a link could make the published content depend
// on what lies outside it. Its files are hashed on every core, the largest first, so that no core
// is left with a large file at the end.
Release scanRelease(const fs::path& folder) {
    // symlink_status does not follow a link, so a link that points to a folder is refused here as
    // well.
    if (!fs::is_directory(fs::symlink_status(folder)))
        refuse(wholePath(folder) + " is not a folder");
    struct Found {
        std::string path;
        fs::path location;
        std::uintmax_t bytes;
    };
    std::vector<Found> found;
    // The iterator does not descend into linked folders by default; such a link arrives as an
    // entry of its own, is neither folder nor regular file by its own status, and is refused
    // below.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const auto status = entry.symlink_status();
        if (fs::is_directory(status)) continue;
        // The key is relative and uses `/`: for the folder /r, the file /r/data/a.bin becomes
        // data/a.bin, the form in which baseline and listing paths are compared.
        const std::string path = entry.path().lexically_relative(folder).generic_string();
        if (!fs::is_regular_file(status)) refuse(path + " in the release is not a regular file");
        found.push_back({path, entry.path(), entry.file_size()});
    }
    // Files of equal size are ordered by path, so the work order does not depend on how the file
    // system lists the folder.
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return a.bytes != b.bytes ? a.bytes > b.bytes : a.path < b.path;
    });
    // Sized before the checks start, so each check writes only its own element and the vector
    // never reallocates under them. The map, which cannot take such parallel writes, is filled
    // afterwards.
    std::vector<ReleaseFile> measured(found.size());
    runChecks(found.size(), everyCore(),
              [&](std::size_t i) { measured[i] = measure(found[i].location, found[i].path); });
    Release files;
    for (std::size_t i = 0; i < found.size(); ++i) files.emplace(found[i].path, measured[i]);
    return files;
}

// Compares the release with the baseline in one direction for files and in the other for removals,
// then adds what only the previous listing knows of.
Changes cumulativeChanges(const Release& release, const Pins& baseline,
                          const std::optional<Updater::Listing>& previous) {
    std::set<std::string> kept;
    if (previous) {
        const auto paths = previous->paths();
        kept.insert(paths.begin(), paths.end());
    }
    Changes changes;
    for (const auto& [path, file] : release) {
        const auto pinned = baseline.find(path);
        const bool differs = pinned == baseline.end() || pinned->second != file.sha256;
        // A file equal to the baseline is still listed when the previous listing named its path:
        // if the baseline has X, the previous version Y and the release X again, a client holding
        // Y needs the row to get back to X.
        if (!differs && !kept.contains(path)) continue;
        // Path rules are asked only of paths about to be listed, so an unchanged baseline file may
        // lie at a path that an update could not touch.
        if (const auto rule = brokenPathRule(path)) {
            refusePathRule(
                path + (pinned == baseline.end() ? " is not in the baseline and breaks"
                                                 : " differs from the baseline and breaks"),
                *rule,
                pinned == baseline.end() ? "delete it from the release"
                                         : "put back the baseline's copy");
        }
        changes.files.push_back({path, file.bytes, file.sha256});
    }
    // A set, because a baseline file gone from the release may also be named by the previous
    // listing; the path is then removed once, and the list comes out sorted.
    std::set<std::string> removed;
    for (const auto& [path, digest] : baseline) {
        if (release.contains(path)) continue;
        if (const auto rule = brokenPathRule(path)) {
            refusePathRule(path + " of the baseline is missing from the release and breaks", *rule,
                           "put it back");
        }
        removed.insert(path);
    }
    // A file that an earlier version added and this one drops is in neither baseline nor release,
    // so only the previous listing can tell that clients may still hold it.
    for (const auto& path : kept) {
        if (!release.contains(path)) removed.insert(path);
    }
    changes.remove.assign(removed.begin(), removed.end());
    requireListablePaths(
        [&] {
            std::vector<std::string> paths;
            for (const auto& row : changes.files) paths.push_back(row.path);
            return paths;
        }(),
        changes.remove);
    return changes;
}

}  // namespace velmora::publish
