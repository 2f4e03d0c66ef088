/*
 * Resolves paths through one process-wide list of held folders. A HeldFolder keeps its folder on
 * that list for its own lifetime. placeOf normalizes a path, looks for the deepest listed folder
 * above it and expresses the path relative to that folder, or uses the path itself if there is
 * none.
 */
#include "updater/PathPrimitives.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "files/Links.h"

namespace velmora {

namespace {

std::mutex heldLock;
// Guarded by heldLock; shared, so that a folder looked up stays open while it is used.
std::vector<std::shared_ptr<const Folder>>& held() {
    static std::vector<std::shared_ptr<const Folder>> folders;
    return folders;
}

// Compares text alone, without touching the disk. Against /a/b, the path /a/b/c gives "c" and is
// beneath; /a/b gives "." and /a/x gives "../x", and neither is.
bool strictlyBeneath(const Location& location, const Location& folder) {
    const Location relative = location.lexically_relative(folder);
    return !relative.empty() && relative != "." && *relative.begin() != "..";
}

// The innermost held folder that holds `location`.
std::shared_ptr<const Folder> holderOf(const Location& location) {
    std::lock_guard guard(heldLock);
    std::shared_ptr<const Folder> innermost;
    for (const auto& folder : held()) {
        if (strictlyBeneath(location, folder->location()) &&
            (!innermost || strictlyBeneath(folder->location(), innermost->location()))) {
            innermost = folder;
        }
    }
    return innermost;
}

}  // namespace

HeldFolder::HeldFolder(Folder folder) : folder_(std::make_shared<const Folder>(std::move(folder))) {
    std::lock_guard guard(heldLock);
    held().push_back(folder_);
}

HeldFolder::~HeldFolder() {
    std::lock_guard guard(heldLock);
    // Compares pointers, not paths, so a second hold on the same folder keeps its own entry.
    std::erase(held(), folder_);
}

Place placeOf(const Location& location) {
    // Unnormalized, /s/a/../../x would be "a/../../x" relative to /s and pass as beneath it;
    // normalized it is /x.
    const Location normal = location.lexically_normal();
    if (const auto holder = holderOf(normal)) {
        return Place(*holder, normal.lexically_relative(holder->location()));
    }
    return Place::atPath(normal);
}

bool linkOrCopy(const Location& from, const Location& to, std::optional<std::uint16_t> mode,
                NameSync sync) {
    return linkOrCopy(placeOf(from), placeOf(to), mode, sync);
}

void copyFile(const Location& from, const Location& to, std::uint16_t mode) {
    copyFile(placeOf(from), placeOf(to), mode);
}

}  // namespace velmora
