#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "files/Descriptor.h"

namespace velmora::publish {

// A lock on a whole output folder for the whole of a run, so that one run at a time changes it:
// a flock on the folder's own descriptor, which ends with the process however it ends.
class FolderLock {
  public:
    enum class Kind { exclusive, shared };
    // Whether to create the folder when it is missing; a folder the lock created is removed
    // again when the run ends without keeping it and nothing else came into it.
    enum class Missing { create, leave };

    // Locks `folder`; when another run holds it, refuses with `holder` ("publishing into it") or,
    // with `wait`, says so on standard error and waits. Without `create`, a missing folder is not
    // locked: there is nothing in it to protect.
    FolderLock(const std::filesystem::path& folder, Kind kind, bool wait, Missing missing);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // The folders this run created stay.
    void keep() { created_.clear(); }

  private:
    void lock(const std::filesystem::path& folder, Kind kind, bool wait);

    Descriptor fd_;
    std::vector<std::filesystem::path> created_;
};

}  // namespace velmora::publish
