#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "files/Links.h"
#include "files/Place.h"

namespace velmora {

// The updater's type-level file primitives take a path, and no folder to resolve it from. While
// a folder is held here (the state folder of every live updater, or one a test holds), a path
// beneath it is resolved beneath the held descriptor without following any link; a path beneath
// no held folder is reached as the system reaches any path. This is the only place where a
// primitive meets a path instead of a folder.
class HeldFolder {
  public:
    explicit HeldFolder(Folder folder);
    ~HeldFolder();
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;

    const Folder& folder() const { return *folder_; }

  private:
    std::shared_ptr<const Folder> folder_;
};

// Where a primitive acts on `location`: beneath the innermost held folder that holds it, or at its
// path.
Place placeOf(const Location& location);

// linkOrCopy and copyFile of files/Links.h, by path.
bool linkOrCopy(const Location& from, const Location& to, std::optional<std::uint16_t> mode = {},
                NameSync sync = NameSync::now);
void copyFile(const Location& from, const Location& to, std::uint16_t mode);

}  // namespace velmora
