#pragma once

#include <memory>
#include <optional>

#include "files/Descriptor.h"
#include "files/Types.h"

namespace velmora {

// A folder held open, in which the file primitives work: every entry they inspect, open, create,
// replace or remove is named relative to a Folder, so a folder swapped for a link, or for anything
// else, after it was opened is never walked through. Only a checked open makes one; copies share
// its one descriptor, which closes with the last of them.
class Folder {
  public:
    // The folder everything else is opened beneath: the last component of `path` must be a folder
    // of ours and no link; the folders above it are reached as the system reaches any path. Fails
    // with the refusal of an unexpected entry, or the error of the open.
    static Folder open(const Location& path);
    // The folder `relative` beneath `parent` (`parent` itself again when empty), reached without
    // following any link and without leaving `parent`. Fails as open(path) does.
    static Folder open(const Folder& parent, const Location& relative);
    // As open(parent, relative), answering why the folder cannot be held instead of failing:
    // ENOENT for a missing folder on the way, ELOOP for a link or a way out of `parent`, ENOTDIR
    // for anything else there, or the error of the failed call.
    static std::optional<Folder> tryOpen(const Folder& parent, const Location& relative,
                                         int& error);

    // How a folder that cannot be held fails: a link or a way out is refused as an unexpected
    // entry; anything else is the error of the open.
    [[noreturn]] static void failToHold(const Location& location, int error);

    // The held descriptor, for calls relative to the folder.
    int descriptor() const { return fd_->get(); }
    // The path it was opened at, for messages and for naming what lies in it.
    const Location& location() const { return location_; }
    // A descriptor of the same folder that can be listed and synced, which the held one cannot;
    // invalid, with errno set, when it cannot be opened.
    Descriptor openReadable() const;

  private:
    friend class Place;
    Folder(Descriptor fd, Location location)
        : fd_(std::make_shared<const Descriptor>(std::move(fd))), location_(std::move(location)) {}

    std::shared_ptr<const Descriptor> fd_;
    Location location_;
};

}  // namespace velmora
