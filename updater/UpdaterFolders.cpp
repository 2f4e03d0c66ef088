#include "updater/UpdaterFolders.h"

#include <unistd.h>

#include <cerrno>

#include "files/FileError.h"
#include "files/SafeFiles.h"
#include "updater/Document.h"
#include "updater/Invalid.h"

namespace velmora {

namespace {

bool beneath(const Location& location, const Location& folder) {
    const Location relative = location.lexically_relative(folder);
    return !relative.empty() && relative != "." && *relative.begin() != "..";
}

[[noreturn]] void gameMissing() {
    throw Invalid("Installed Iron Tide game is missing.");
}

// A game folder held of its own, whose last component may not be a link.
Folder openGame(const Location& game) {
    if (!isFolder(Place::atPath(game))) gameMissing();
    return Folder::open(game);
}

// The game folder, held: beneath the state folder without following any link when it lies there,
// otherwise as a folder of its own.
Folder openGame(const Folder& state, const Location& game) {
    const Location normal = game.lexically_normal();
    if (!beneath(normal, state.location())) return openGame(normal);
    const Location relative = normal.lexically_relative(state.location());
    int error = 0;
    auto folder = Folder::tryOpen(state, relative, error);
    if (error == ENOENT) gameMissing();
    if (!folder) Folder::failToHold(normal, error);
    struct stat held {};
    if (fileCalls().fstat(folder->descriptor(), &held) != 0) {
        failFile(FileStep::openFolder, normal, errno);
    }
    if (held.st_uid != ::geteuid()) failFile(FileStep::unexpectedEntry, normal);
    return std::move(*folder);
}

std::optional<Folder> openRoot(const Folder& state, UpdaterFolders::Root root) {
    if (root == UpdaterFolders::Root::unused) return std::nullopt;
    const Place place(state, std::string(UpdaterFolders::rootName));
    ensureFolder(place);
    return place.openAsFolder();
}

}  // namespace

UpdaterFolders::UpdaterFolders(const Folder& state, const Location& game, Root root)
    : root_(openRoot(state, root)), game_(openGame(state, game)) {}

UpdaterFolders::UpdaterFolders(const Location& game) : game_(openGame(game)) {}

Place UpdaterFolders::gameFile(std::string_view path, bool createParents) {
    if (!safeUpdatePath(path)) throw Invalid("Unsafe update path.");
    return game_.place(std::string(path), createParents);
}

}  // namespace velmora
