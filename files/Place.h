#pragma once

#include <memory>
#include <string>

#include "files/Descriptor.h"
#include "updater/ProductionGameUpdater.h"

namespace velmora {

// While it lives, every primitive that acts beneath `folder` resolves its path from a descriptor
// of that folder held since construction and follows no link on the way. A folder swapped for a
// link, or for anything else, between two calls is then refused instead of being walked through.
// Roots may nest; the innermost one that holds a location is used.
class FileRoot {
  public:
    explicit FileRoot(const Location& folder);
    ~FileRoot();
    FileRoot(const FileRoot&) = delete;
    FileRoot& operator=(const FileRoot&) = delete;

  private:
    std::shared_ptr<const Descriptor> descriptor_;
};

// Where a primitive acts: the folder that holds the entry, held open, and the entry's name in it.
// Beneath a root, the folder is reached from the root without following any link; elsewhere it is
// opened by its path, as lstat would reach it.
class Place {
  public:
    explicit Place(const Location& location);

    // 0 once the folder is held; otherwise ENOENT for a missing folder on the way, ELOOP for a
    // link on the way, ENOTDIR for something else there, or the error of the failed call.
    int error() const { return error_; }
    int folder() const { return folder_.get(); }
    const char* name() const { return name_.c_str(); }
    const Location& location() const { return location_; }

  private:
    Location location_;
    std::string name_;
    Descriptor folder_;
    int error_ = 0;
};

// Opens a held folder again for reading, as fsync needs a descriptor that is not a bare path one.
Descriptor reopenFolder(int folder);

}  // namespace velmora
