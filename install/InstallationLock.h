#pragma once

#include "files/Folder.h"

namespace velmora {

// The exclusive advisory lock on setup.lock that keeps a second launcher out of the installation
// for as long as this object lives, and as long as a child it was shared with runs. The file
// stays on disk, empty.
class InstallationLock {
  public:
    static constexpr const char* fileName = "setup.lock";

    // Locks setup.lock in the held state folder. Fails through require when it is not a regular
    // file, cannot be opened, or another process holds the lock.
    explicit InstallationLock(const Folder& state);
    // Releases the lock if that was not done yet.
    ~InstallationLock() { release(); }
    InstallationLock(const InstallationLock&) = delete;
    InstallationLock& operator=(const InstallationLock&) = delete;

    // The locked descriptor (close-on-exec), for a child that shares the lock: the lock lives
    // on in every process that holds it, so a child keeps the installation locked after this
    // process has died without unlocking.
    int descriptor() const { return file_.get(); }
    // A child that shares the lock may outlive this object: the lock is then only closed, and
    // stays taken until that child has ended too.
    void leaveToChild() { leftToChild_ = true; }
    // Unlocks explicitly before closing, so the lock is gone at once for every process that
    // shares it; only closes once the lock was left to a child.
    void release();

  private:
    Descriptor file_;
    bool leftToChild_ = false;
};

}  // namespace velmora
