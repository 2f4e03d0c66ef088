#include "files/RemoveTree.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "files/FolderEntries.h"
#include "files/Place.h"

namespace velmora {

namespace {

// Removes an entry of a held folder and, for a folder, everything in it; a link is removed, never
// followed, and nothing is reached through a path that could change on the way.
void removeTree(int folder, const char* name, const Location& location) {
    struct stat status {};
    if (fileCalls().fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        throw FileError("removed", location, errno);
    }
    if (S_ISDIR(status.st_mode)) {
        const Descriptor inner(
            fileCalls().openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
        if (!inner.valid()) throw FileError("removed", location, errno);
        bool listed = false;
        const auto entries = folderEntries(inner.get(), listed);
        if (!listed) throw FileError("removed", location, errno);
        for (const auto& entry : entries) removeTree(inner.get(), entry.c_str(), location / entry);
        // Its emptying is made durable before the folder goes: otherwise a power loss may bring
        // back any mix of its entries, long after the folder's removal was itself made durable.
        if (fileCalls().fsync(inner.get()) != 0) throw FileError("removed", location, errno);
        if (fileCalls().unlinkat(folder, name, AT_REMOVEDIR) != 0) {
            throw FileError("removed", location, errno);
        }
        durability::point("rmdir");
    } else {
        if (fileCalls().unlinkat(folder, name, 0) != 0) throw FileError("removed", location, errno);
        durability::point("unlink");
    }
}

}  // namespace

void removeTree(const Location& location) {
    const Place place(location);
    if (place.error() != 0) throw FileError("removed", location, place.error());
    removeTree(place.folder(), place.name(), location);
}

}  // namespace velmora
