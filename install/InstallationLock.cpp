/*
 * Takes the lock without waiting when constructed and gives it up in release(), which the
 * destructor also calls.
 */
#include "install/InstallationLock.h"

#include <fcntl.h>
#include <sys/file.h>

#include "files/FileCalls.h"
#include "platform/Require.h"

namespace velmora {

InstallationLock::InstallationLock(const Location& file) {
    auto status = ProductionGameUpdater::plain(file);
    // A missing file is accepted, since the open below creates it.
    require(!status || status->isRegular(), "The existing installation lock is invalid.");
    // Close-on-exec: only the child the lock is handed to on purpose keeps the installation
    // locked.
    fd_ = fileCalls().openat(AT_FDCWD, file.c_str(),
                             O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    require(fd_ >= 0, "Cannot open the installation lock.");
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        // The destructor does not run when a constructor throws, so the descriptor is closed here.
        fileCalls().close(fd_);
        require(false, "Another Velmora process is using this installation.");
    }
}

void InstallationLock::release() {
    if (fd_ < 0) return;
    // A flock belongs to the open file that parent and child share, so unlocking here would also
    // take it from the child.
    if (!leftToChild_) ::flock(fd_, LOCK_UN);
    fileCalls().close(fd_);
    // Makes a second call, such as the destructor's, do nothing.
    fd_ = -1;
}

}  // namespace velmora
