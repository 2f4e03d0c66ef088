#pragma once

#include <map>
#include <mutex>

#include "files/Place.h"

namespace velmora {

// A held folder and the folders beneath it, each inspected and opened once and held from then on,
// so that a tree of thousands of files costs one open per folder, and a folder swapped for a link
// after it was first reached is never walked through. Any thread may use it.
class FolderTree {
  public:
    explicit FolderTree(Folder root) : root_(std::move(root)) {}

    const Folder& root() const { return root_; }

    // The entry `relative` beneath the root. Every folder on the way must be a folder of ours (a
    // link, another user's entry or a file there is refused as inspect refuses it, or as a file
    // where a folder belongs). A missing one is created, octal 0700 and durably, when `create`;
    // otherwise the entry is missing too.
    Place place(const Location& relative, bool create = false);
    // The folder `relative` beneath the root (the root itself when empty), reached as place()
    // reaches the folders on its way; nothing when it is missing.
    std::optional<Folder> folder(const Location& relative);

  private:
    // The folder `name` of `parent`, held; nothing when it is missing and not to be created.
    std::optional<Folder> child(const Folder& parent, const std::string& name, bool create);
    // The folder `relative` beneath the root, with the lock held.
    std::optional<Folder> reach(const Location& relative, bool create);

    Folder root_;
    std::mutex lock_;
    // By their path relative to the root; guarded by lock_.
    std::map<Location, Folder> held_;
};

}  // namespace velmora
