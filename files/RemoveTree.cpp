/*
 * Removes an entry depth first, each level working relative to a held folder. A folder is held,
 * listed whole, emptied by recursion, synced and then removed; anything else is simply unlinked.
 * The first failure ends the whole removal, and what was already removed stays removed.
 */
#include "files/RemoveTree.h"

#include <fcntl.h>

#include <cerrno>

#include "files/FileError.h"
#include "files/FolderListing.h"
#include "files/SafeFiles.h"

namespace velmora {

namespace {

[[noreturn]] void failRemoval(const Location& location, int error) {
    failFile(FileStep::removeTree, location, error);
}

void removeTreeAt(const Folder& folder, const std::string& name) {
    const Location location = folder.location() / name;
    struct stat status {};
    // A missing entry is a failure as well, with ENOENT. A link is reported as itself, so it takes
    // the unlink branch below.
    if (fileCalls().fstatat(folder.descriptor(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        failRemoval(location, errno);
    }
    if (!S_ISDIR(status.st_mode)) {
        if (fileCalls().unlinkat(folder.descriptor(), name.c_str(), 0) != 0) {
            failRemoval(location, errno);
        }
        durability::point(DurablePoint::unlinked);
        return;
    }
    int error = 0;
    // Should the folder have been swapped for a link since the call above, this refuses it instead
    // of emptying the link's target.
    const auto inner = Folder::tryOpen(folder, name, error);
    if (!inner) failRemoval(location, error);
    const Descriptor readable = inner->openReadable();
    if (!readable.valid()) failRemoval(location, errno);
    std::vector<std::string> entries;
    if (fileCalls().readFolder(readable.get(), entries) != 0) failRemoval(location, errno);
    for (const auto& entry : entries) removeTreeAt(*inner, entry);
    // Its emptying is made durable before the folder goes: otherwise a power loss may bring back
    // any mix of its entries, long after the folder's removal was itself made durable.
    if (fileCalls().fsync(readable.get()) != 0) failRemoval(location, errno);
    // Fails if an entry was added after the listing, as only an empty folder can be removed.
    if (fileCalls().unlinkat(folder.descriptor(), name.c_str(), AT_REMOVEDIR) != 0) {
        failRemoval(location, errno);
    }
    durability::point(DurablePoint::folderRemoved);
}

}  // namespace

void removeTree(const Place& place) {
    if (place.error() != 0) failRemoval(place.location(), place.error());
    removeTreeAt(place.folder(), place.name());
}

}  // namespace velmora
