/*
 * Splits a path into a held folder and an entry name. A folder that cannot be opened leaves its
 * errno in error_, and openAsFolder turns that into a failure.
 */
#include "files/Place.h"

#include <fcntl.h>

#include <cerrno>

namespace velmora {

Place::Place(const Location& location) : location_(location.lexically_normal()) {
    // "a/b/" has an empty filename; its parent path is "a/b", which gives the name "b".
    if (!location_.has_filename()) location_ = location_.parent_path();
    name_ = location_.filename();
}

Place::Place(const Folder& root, const Location& relative) : Place(root.location() / relative) {
    Location inside = relative.lexically_normal();
    if (!inside.has_filename()) inside = inside.parent_path();
    if (!inside.has_parent_path()) {
        folder_ = root;
        return;
    }
    folder_ = Folder::tryOpen(root, inside.parent_path(), error_);
}

Folder Place::openAsFolder() const {
    if (error_ != 0) Folder::failToHold(location_, error_);
    return Folder::open(*folder_, name_);
}

Place Place::atPath(const Location& location) {
    Place place(location);
    const Location parent = place.location_.parent_path();
    // O_PATH needs no read permission on the folder itself. A bare name has an empty parent, which
    // stands for the current folder.
    Descriptor fd(fileCalls().openat(AT_FDCWD, parent.empty() ? "." : parent.c_str(),
                                     O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
    if (fd.valid()) {
        place.folder_ = Folder(std::move(fd), parent);
    } else {
        place.error_ = errno;
    }
    return place;
}

Place Place::missing(const Location& location) {
    Place place(location);
    place.error_ = ENOENT;
    return place;
}

}  // namespace velmora
