#pragma once

#include <string>
#include <vector>

namespace velmora {

// The names in a held folder, without "." and "..": listed whole before the caller changes
// anything, as a folder read while it shrinks may skip entries. Sets errno and throws nothing;
// `ok` tells whether the listing is complete.
std::vector<std::string> folderEntries(int folder, bool& ok);

}  // namespace velmora
