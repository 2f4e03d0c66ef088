#include "files/Place.h"

#include <fcntl.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <vector>

namespace velmora {

namespace {

constexpr int folderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

struct Root {
    Location path;
    std::shared_ptr<const Descriptor> descriptor;
};

std::mutex rootsLock;
std::vector<Root>& roots() {
    static std::vector<Root> registered;
    return registered;
}

bool strictlyBeneath(const Location& location, const Location& folder) {
    const Location relative = location.lexically_relative(folder);
    return !relative.empty() && relative != "." && *relative.begin() != "..";
}

// The innermost root that holds `location`.
std::optional<Root> rootOf(const Location& location) {
    std::lock_guard guard(rootsLock);
    std::optional<Root> innermost;
    for (const Root& root : roots()) {
        if (strictlyBeneath(location, root.path) &&
            (!innermost || strictlyBeneath(root.path, innermost->path))) {
            innermost = root;
        }
    }
    return innermost;
}

// A component that does not open as a folder is told apart: a link is ELOOP, anything else stays.
int refusal(int folder, const char* name, int error) {
    struct stat status {};
    if (error == ENOTDIR && fileCalls().fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(status.st_mode)) {
        return ELOOP;
    }
    return error;
}

// One component at a time, for kernels that cannot resolve beneath a folder in one call.
Descriptor walk(int root, const Location& path, int& error) {
    Descriptor current(fileCalls().openat(root, ".", folderFlags, 0));
    if (!current.valid()) error = errno;
    for (auto part = path.begin(); current.valid() && part != path.end(); ++part) {
        Descriptor next(
            fileCalls().openat(current.get(), part->c_str(), folderFlags | O_NOFOLLOW, 0));
        if (!next.valid()) error = refusal(current.get(), part->c_str(), errno);
        current = std::move(next);
    }
    return current;
}

Descriptor openBeneath(int root, const Location& path, int& error) {
    if (path.empty()) return walk(root, path, error);
    open_how how{};
    how.flags = folderFlags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    Descriptor folder(fileCalls().openat2(root, path.c_str(), &how));
    if (folder.valid()) return folder;
    if (errno == ENOSYS) return walk(root, path, error);
    error = errno == EXDEV ? ELOOP : errno;
    return folder;
}

}  // namespace

FileRoot::FileRoot(const Location& folder) {
    const Location path = folder.lexically_normal();
    const int fd = fileCalls().openat(AT_FDCWD, path.c_str(), folderFlags | O_NOFOLLOW, 0);
    // A folder that cannot be held is no root: the primitives then meet it, and report it, by path.
    if (fd < 0) return;
    descriptor_ = std::make_shared<const Descriptor>(fd);
    std::lock_guard guard(rootsLock);
    roots().push_back({path, descriptor_});
}

FileRoot::~FileRoot() {
    if (!descriptor_) return;
    std::lock_guard guard(rootsLock);
    std::erase_if(roots(), [this](const Root& root) { return root.descriptor == descriptor_; });
}

Place::Place(const Location& location) : location_(location.lexically_normal()) {
    if (!location_.has_filename()) location_ = location_.parent_path();
    name_ = location_.filename();
    const Location parent = location_.parent_path();
    if (const auto root = rootOf(location_)) {
        Location inside = parent.lexically_relative(root->path);
        if (inside == ".") inside.clear();
        folder_ = openBeneath(root->descriptor->get(), inside, error_);
        return;
    }
    folder_ = Descriptor(
        fileCalls().openat(AT_FDCWD, parent.empty() ? "." : parent.c_str(), folderFlags, 0));
    if (!folder_.valid()) error_ = errno;
}

Descriptor reopenFolder(int folder) {
    return Descriptor(fileCalls().openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
}

}  // namespace velmora
