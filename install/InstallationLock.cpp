#include "install/InstallationLock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "files/FileCalls.h"
#include "files/FileError.h"
#include "files/OwnFile.h"

namespace velmora {

InstallationLock::InstallationLock(const Folder& state)
    // Close-on-exec: only the child the lock is handed to on purpose keeps the installation
    // locked.
    : file_(openOwnFile(state, fileName, O_RDWR | O_CREAT,
                        {.notRegular = "The existing installation lock is invalid.",
                         .cannotOpen = "Cannot open the installation lock."})) {
    if (fileCalls().flock(file_.get(), LOCK_EX | LOCK_NB) != 0) {
        throw FileCheckFailure("Another Velmora process is using this installation.",
                               {FileStep::lockFile, state.location() / fileName, errno});
    }
}

void InstallationLock::release() {
    if (!file_.valid()) return;
    if (!leftToChild_) fileCalls().flock(file_.get(), LOCK_UN);
    file_.close();
}

}  // namespace velmora
