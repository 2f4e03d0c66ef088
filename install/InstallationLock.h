#pragma once

#include "updater/ProductionGameUpdater.h"

namespace velmora {

// The exclusive advisory lock on setup.lock that keeps a second launcher out of the installation
// for as long as this object lives, and as long as a child it was shared with runs. The file
// stays on disk, empty.
class InstallationLock {
  public:
    // Fails through require when the path is not a regular file, cannot be opened, or another
    // process holds the lock.
    explicit InstallationLock(const Location& file);
    // Releases the lock if that was not done yet.
    ~InstallationLock() { release(); }
    InstallationLock(const InstallationLock&) = delete;
    InstallationLock& operator=(const InstallationLock&) = delete;

    // The locked descriptor (close-on-exec), for a child that shares the lock: the lock lives
    // on in every process that holds it, so a child keeps the installation locked after this
    // process has died without unlocking.
    int descriptor() const { return fd_; }
    // A child that shares the lock may outlive this object: the lock is then only closed, and
    // stays taken until that child has ended too.
    void leaveToChild() { leftToChild_ = true; }
    // Unlocks explicitly before closing, so the lock is gone at once for every process that
    // shares it; only closes once the lock was left to a child.
    void release();

  private:
    int fd_ = -1;
    bool leftToChild_ = false;
};

}  // namespace velmora
