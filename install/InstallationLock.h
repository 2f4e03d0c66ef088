#pragma once

#include "updater/ProductionGameUpdater.h"

namespace velmora {

// The exclusive advisory lock on setup.lock that keeps a second launcher out of the installation
// for as long as this object lives. The file stays on disk, empty.
class InstallationLock {
  public:
    // Fails through require when the path is not a regular file, cannot be opened, or another
    // process holds the lock.
    explicit InstallationLock(const Location& file);
    // Unlocks explicitly before closing, so the lock is gone at once.
    ~InstallationLock();
    InstallationLock(const InstallationLock&) = delete;
    InstallationLock& operator=(const InstallationLock&) = delete;

  private:
    int fd_ = -1;
};

}  // namespace velmora
