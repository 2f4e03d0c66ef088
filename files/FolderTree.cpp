/*
 * Walks a relative path from a held root one folder at a time, opening each beneath the one
 * before, and keeps the folders it reaches in a map for later walks. Both public calls normalise
 * the path and refuse one that leads out before taking the lock for the walk. A missing folder is
 * not remembered, so the next call looks for it again.
 */
#include "files/FolderTree.h"

#include <unistd.h>

#include <cerrno>

#include "files/FileError.h"
#include "files/SafeFiles.h"

namespace velmora {

std::optional<Folder> FolderTree::child(const Folder& parent, const std::string& name,
                                        bool create) {
    const Location location = parent.location() / name;
    auto seen = inspectAt(parent, name);
    if (!seen) {
        if (!create) return std::nullopt;
        ensureFolder(Place(parent, name));
        // Inspected afresh because the comparison below needs the device and inode of the folder
        // that now exists.
        seen = inspectAt(parent, name);
        if (!seen) failFile(FileStep::changed, location);
    }
    if (!S_ISDIR(seen->st_mode)) failFile(FileStep::expectedFolder, location);
    Folder folder = Folder::open(parent, name);
    // The descriptor held must be the folder inspected: nothing swapped in between is walked.
    struct stat held {};
    if (fileCalls().fstat(folder.descriptor(), &held) != 0) {
        failFile(FileStep::openFolder, location, errno);
    }
    if (held.st_dev != seen->st_dev || held.st_ino != seen->st_ino || held.st_uid != ::geteuid()) {
        failFile(FileStep::unexpectedEntry, location);
    }
    return folder;
}

// With "a" already held, "a/b" takes "a" from the map and opens only "b" through child. An empty
// path runs no step and answers the root.
std::optional<Folder> FolderTree::reach(const Location& relative, bool create) {
    Folder current = root_;
    Location walked;
    for (const auto& part : relative) {
        walked /= part;
        if (const auto known = held_.find(walked); known != held_.end()) {
            current = known->second;
            continue;
        }
        auto next = child(current, part.string(), create);
        if (!next) return std::nullopt;
        // Copied before the move on the next line empties `next`; both copies share one
        // descriptor.
        current = *next;
        held_.emplace(walked, std::move(*next));
    }
    return current;
}

namespace {

// A path beneath the root, without "." parts; nothing above the root is reached, whatever the
// path says.
Location beneath(const Folder& root, const Location& relative) {
    // "a/../b" becomes "b" and passes, while "a/../../b" becomes "../b" and is refused.
    const Location normal = relative.lexically_normal();
    if (normal.is_absolute() || (!normal.empty() && *normal.begin() == "..")) {
        failFile(FileStep::unexpectedEntry, root.location() / relative, ELOOP);
    }
    return normal == "." ? Location() : normal;
}

}  // namespace

Place FolderTree::place(const Location& relative, bool create) {
    const Location normal = beneath(root_, relative);
    if (normal.empty()) failFile(FileStep::unexpectedEntry, root_.location(), ELOOP);
    const std::lock_guard guard(lock_);
    // For "a/b/c" only "a/b" is walked; "c" is not inspected here and need not exist.
    auto folder = reach(normal.parent_path(), create);
    if (!folder) return Place::missing(root_.location() / normal);
    return Place(*folder, normal.filename());
}

std::optional<Folder> FolderTree::folder(const Location& relative) {
    const Location normal = beneath(root_, relative);
    const std::lock_guard guard(lock_);
    return reach(normal, false);
}

}  // namespace velmora
