#pragma once

#include <optional>
#include <string>

#include "files/Folder.h"

namespace velmora {

// One entry where a primitive acts: the folder that holds it, held, and the entry's name there.
class Place {
  public:
    // The entry `relative` beneath `root`, its folder reached as Folder::tryOpen reaches it; an
    // entry directly in `root` is named in `root` itself, which is held already.
    Place(const Folder& root, const Location& relative);
    // An entry at a path beneath no held folder, its folder reached by path as the system reaches
    // any path, links followed. Only callers outside the updater that have nothing but a path meet
    // one; everything else names its entries beneath a Folder.
    static Place atPath(const Location& location);
    // An entry whose folder on the way is not there.
    static Place missing(const Location& location);

    // 0 once the folder is held; otherwise why not, as Folder::tryOpen tells it.
    int error() const { return error_; }
    // The holding folder; only while error() is 0.
    const Folder& folder() const { return *folder_; }
    const std::string& name() const { return name_; }
    const Location& location() const { return location_; }

    // The folder that this entry is, held; fails as Folder::open does.
    Folder openAsFolder() const;

  private:
    explicit Place(const Location& location);

    Location location_;
    std::string name_;
    std::optional<Folder> folder_;
    int error_ = 0;
};

}  // namespace velmora
