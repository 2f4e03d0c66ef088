#pragma once

#include <sys/types.h>

#include <compare>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/DiskRecorder.h"

namespace velmora::test {

// A folder tree as the disk holds it: relative path -> entry. Only folders and regular files.
struct DiskEntry {
    bool folder = false;
    std::string content;
    mode_t mode = 0;
    auto operator<=>(const DiskEntry&) const = default;
};
using DiskImage = std::map<std::string, DiskEntry>;

DiskImage captureImage(const Location& root);
// Builds the image below `root`, which must be an empty folder.
void materialise(const DiskImage& image, const Location& root);

// Every state that a power loss at any point of `operations`, applied to `before`, can leave on the
// disk. Changes to a folder's entries made before a sync of that folder are kept, as are bytes
// written before a sync of their file. Later entry changes are each kept or dropped: in every
// combination for the `bound` most recent of them, the older ones all kept or all dropped. A file
// whose written bytes were not synced holds them, its content at its last sync, or nothing.
std::set<DiskImage> crashStates(const DiskImage& before,
                                const std::vector<DiskOperation>& operations, std::size_t bound);

// The most entry changes that are not durable yet at any one point of `operations`: with a bound
// of at least this, crashStates combines every one of them.
std::size_t mostUnsyncedChanges(const std::vector<DiskOperation>& operations);

}  // namespace velmora::test
