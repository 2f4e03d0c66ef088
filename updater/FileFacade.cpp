// The file primitives as type-level operations of the updater: each resolves its path with
// placeOf and hands the entry to the primitive of files/ that works in its folder.
#include "updater/PathPrimitives.h"
#include "updater/ProductionGameUpdater.h"

namespace velmora {

std::optional<FileStatus> ProductionGameUpdater::plain(const Location& location) {
    const auto status = inspect(placeOf(location));
    if (!status) return std::nullopt;
    return fileStatus(*status);
}

std::optional<FileStatus> ProductionGameUpdater::regular(const Location& location) {
    const auto status = inspectRegular(placeOf(location));
    if (!status) return std::nullopt;
    return fileStatus(*status);
}

// Without `create` this just reports whether a folder is there. With it, the answer is true
// whenever ensureFolder returns, so a failure there can reach the caller only as an exception.
bool ProductionGameUpdater::directory(const Location& location, bool create) {
    const Place place = placeOf(location);
    if (!create) return isFolder(place);
    ensureFolder(place);
    return true;
}

// Turns a listing's path into a location in the game folder, passing each parent through
// directory() from the outside in. For "a/b/c.dat" that is game/a, then game/a/b; the result is
// game/a/b/c.dat, whose last part is not inspected here.
Location ProductionGameUpdater::target(std::string_view path, bool createParents) const {
    // Checked before the walk, so a refused path creates no folder.
    if (!safe(path)) throw Invalid("Unsafe update path.");
    Location location = game_;
    std::size_t start = 0;
    for (std::size_t slash; (slash = path.find('/', start)) != std::string_view::npos;
         start = slash + 1) {
        location /= std::string(path.substr(start, slash - start));
        directory(location, createParents);
    }
    // A path without a slash skips the loop, leaving `start` at 0 and the whole path as the file's
    // name.
    return location / std::string(path.substr(start));
}

std::optional<Bytes> ProductionGameUpdater::read(const Location& location, std::int64_t limit) {
    return readWhole(placeOf(location), limit);
}

void ProductionGameUpdater::atomic(const Bytes& data, const Location& at, std::uint16_t mode) {
    writeAtomically(placeOf(at), data, mode);
}

void ProductionGameUpdater::removeFile(const Location& location) {
    unlinkFile(placeOf(location));
}

void ProductionGameUpdater::syncDirectory(const Location& folder) {
    syncFolder(placeOf(folder));
}

std::string ProductionGameUpdater::fileSHA(const Location& location) {
    return hashFile(placeOf(location));
}

}  // namespace velmora
