/*
 * Holds a flock on an output folder from construction to destruction, creating the folder first if
 * asked. Because the lock belongs to the opened folder and not to its name, lock goes round again
 * until the name still leads to the folder it has locked. Folders created on the way are
 * remembered and taken back at the end unless keep was called.
 */
#include "tools/publish/FolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <iostream>

#include "platform/posix/Interrupted.h"
#include "tools/publish/Command.h"
#include "tools/publish/Folders.h"

namespace velmora::publish {

namespace fs = std::filesystem;

FolderLock::FolderLock(const fs::path& folder, Kind kind, bool wait, Missing missing) {
    // The link itself is looked at, so a dangling link counts as present and then fails to open.
    if (!fs::exists(fs::symlink_status(folder))) {
        if (missing == Missing::leave) return;
        created_ = createFolders(folder);
    }
    lock(folder, kind, wait);
}

void FolderLock::lock(const fs::path& folder, Kind kind, bool wait) {
    const int operation = kind == Kind::exclusive ? LOCK_EX : LOCK_SH;
    for (bool told = false;;) {
        fd_ = Descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd_.valid()) refuseFile("open", folder, errno);
        // The first try never blocks, so that the run can refuse, or say that it is waiting,
        // before it stalls.
        if (::flock(fd_.get(), operation | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK) refuseFile("lock", folder, errno);
            if (!wait) {
                refuse("another velmora-publish run is working in " + wholePath(folder) +
                       "; run again once it has finished, or add --wait to wait for it");
            }
            if (!told) {
                std::cerr << "velmora-publish: waiting for the other run working in "
                          << wholePath(folder) << "…\n";
                told = true;
            }
            if (retryInterrupted([&] { return ::flock(fd_.get(), operation); }) != 0) {
                refuseFile("lock", folder, errno);
            }
        }
        // The run we waited for may have taken the folder away; lock the one that is there now.
        struct stat held {};
        struct stat named {};
        // Device and inode together identify a folder; if they differ, the lock is on one that was
        // removed or replaced, and would keep nobody out of the present one.
        if (::fstat(fd_.get(), &held) == 0 && ::stat(folder.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            return;
        }
        if (!fs::exists(fs::symlink_status(folder))) {
            const auto made = createFolders(folder);
            created_.insert(created_.end(), made.begin(), made.end());
        }
    }
}

FolderLock::~FolderLock() {
    // Taken back while the lock still keeps other runs out.
    removeCreated(created_);
    // The descriptor is invalid when a missing folder was left alone, and then there is nothing to
    // unlock.
    if (fd_.valid()) ::flock(fd_.get(), LOCK_UN);
}

}  // namespace velmora::publish
