#include "files/FileDigests.h"

#include <algorithm>

#include "files/SafeFiles.h"

namespace velmora {

std::string FileDigests::of(const Place& place, const struct stat& seen) {
    const FileStatus status = fileStatus(seen);
    {
        const std::lock_guard guard(lock_);
        if (const auto known = known_.find(status); known != known_.end()) return known->second;
    }
    // Taken before the file is opened, so a write during the read cannot look settled.
    const std::int64_t began = fileCalls().stampClock();
    const Descriptor file = openInspectedAt(place.folder(), place.name(), seen);
    std::string digest = hashOpened(file, place.location());
    // Not kept is only read again: a failure to look at the file once more changes nothing.
    struct stat after {};
    const bool heldStill =
        fileCalls().fstat(file.get(), &after) == 0 && fileStatus(after) == status;
    // For a read begun at 10 s, both stamps must be 8 s or earlier.
    if (heldStill && std::max(status.modified, status.changed) <= began - settled) {
        const std::lock_guard guard(lock_);
        known_.emplace(status, digest);
    }
    return digest;
}

std::string FileDigests::of(const Place& place) {
    const auto seen = inspectRegular(place);
    if (!seen) failFile(FileStep::missingFile, place.location());
    return of(place, *seen);
}

void FileDigests::carry(const FileStatus& before, const FileStatus& after) {
    // Only the bits and the change time may differ: anything else is another file, or new bytes.
    const bool sameContent = after.device == before.device && after.inode == before.inode &&
                             after.size == before.size && after.owner == before.owner &&
                             after.modified == before.modified && after.changed >= before.changed;
    if (!sameContent) return;
    const std::lock_guard guard(lock_);
    const auto known = known_.find(before);
    if (known != known_.end()) known_.emplace(after, known->second);
}

}  // namespace velmora
