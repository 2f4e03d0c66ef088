#pragma once

#include <filesystem>
#include <vector>

namespace velmora::publish {

// Creates `folder` and whichever of its parents are missing, each 0755 whatever the umask, so
// that any server's user can read what is published; answers those it created, outermost first.
std::vector<std::filesystem::path> createFolders(const std::filesystem::path& folder);

// Removes what a run created, innermost first, as far as nothing else has come into it.
void removeCreated(const std::vector<std::filesystem::path>& created);

// Makes the names in a folder durable.
void syncFolder(const std::filesystem::path& folder);

}  // namespace velmora::publish
