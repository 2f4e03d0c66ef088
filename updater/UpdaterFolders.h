#pragma once

#include <optional>
#include <string_view>

#include "files/FolderTree.h"

namespace velmora {

// The folders that one operation of the update client works in, held from its start: the
// updater's own folder beneath the held state folder, and the game folder with every folder
// beneath it. The game folder is opened beneath the state folder where it lies there, and is a
// folder held of its own otherwise; it is never reached through a path once held.
class UpdaterFolders {
  public:
    static constexpr std::string_view rootName = "ProductionUpdate-v1";
    enum class Root { unused, created };

    // Fails with "Installed Iron Tide game is missing." when nothing is at `game`, and as the
    // file primitives refuse a link or anything else there. With Root::created the updater's
    // folder is made first when missing.
    UpdaterFolders(const Folder& state, const Location& game, Root root);
    // A game folder held of its own, with no updater's folder.
    explicit UpdaterFolders(const Location& game);

    // The updater's folder; only with Root::created.
    const Folder& root() const { return *root_; }
    FolderTree& game() { return game_; }

    // The game file at an update path, every folder on the way checked, missing ones created when
    // `createParents`; "Unsafe update path." for a path the update rules refuse.
    Place gameFile(std::string_view path, bool createParents = false);

  private:
    std::optional<Folder> root_;
    FolderTree game_;
};

}  // namespace velmora
