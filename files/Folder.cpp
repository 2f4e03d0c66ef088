#include "files/Folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "files/FileError.h"

namespace velmora {

namespace {

constexpr int heldFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// Why a component did not open as a folder: a link in its place is ELOOP, anything else stays.
int whyNotAFolder(int folder, const char* name, int error) {
    struct stat status {};
    if (error == ENOTDIR && fileCalls().fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(status.st_mode)) {
        return ELOOP;
    }
    return error;
}

// One component at a time, for kernels that cannot resolve beneath a folder in one call (and
// for systems that have no such call at all): each folder on the way is held while the next is
// opened from it, never through a link and never upwards.
Descriptor walk(int root, const Location& path, int& error) {
    Descriptor current(fileCalls().openat(root, ".", heldFlags, 0));
    if (!current.valid()) error = errno;
    for (auto part = path.begin(); current.valid() && part != path.end(); ++part) {
        if (part->empty() || *part == ".") continue;
        if (*part == "..") {
            error = ELOOP;
            return Descriptor();
        }
        Descriptor next(
            fileCalls().openat(current.get(), part->c_str(), heldFlags | O_NOFOLLOW, 0));
        if (!next.valid()) error = whyNotAFolder(current.get(), part->c_str(), errno);
        current = std::move(next);
    }
    return current;
}

Descriptor openBeneath(int root, const Location& path, int& error) {
    if (path.empty()) return walk(root, path, error);
    open_how how{};
    how.flags = heldFlags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    Descriptor folder(fileCalls().openat2(root, path.c_str(), &how));
    if (folder.valid()) return folder;
    if (errno == ENOSYS) return walk(root, path, error);
    error = errno == EXDEV ? ELOOP : errno;
    return folder;
}

}  // namespace

void Folder::failToHold(const Location& location, int error) {
    if (error == ELOOP) failFile(FileStep::unexpectedEntry, location, error);
    failFile(FileStep::openFile, location, error);
}

Folder Folder::open(const Location& path) {
    Location location = path.lexically_normal();
    if (!location.has_filename() && location.has_relative_path()) location = location.parent_path();
    Descriptor fd(fileCalls().openat(AT_FDCWD, location.c_str(), heldFlags | O_NOFOLLOW, 0));
    if (!fd.valid()) failToHold(location, whyNotAFolder(AT_FDCWD, location.c_str(), errno));
    struct stat status {};
    if (fileCalls().fstat(fd.get(), &status) != 0) failFile(FileStep::openFile, location, errno);
    if (status.st_uid != ::geteuid()) failFile(FileStep::unexpectedEntry, location);
    return Folder(std::move(fd), location);
}

Folder Folder::open(const Folder& parent, const Location& relative) {
    int error = 0;
    auto folder = tryOpen(parent, relative, error);
    if (!folder) failToHold(parent.location() / relative, error);
    return std::move(*folder);
}

std::optional<Folder> Folder::tryOpen(const Folder& parent, const Location& relative, int& error) {
    error = 0;
    Descriptor fd = openBeneath(parent.descriptor(), relative, error);
    if (!fd.valid()) return std::nullopt;
    return Folder(std::move(fd),
                  relative.empty() ? parent.location() : parent.location() / relative);
}

Descriptor Folder::openReadable() const {
    return Descriptor(fileCalls().openat(fd_->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
}

}  // namespace velmora
