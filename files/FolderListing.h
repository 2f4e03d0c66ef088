#pragma once

#include <string>
#include <vector>

#include "files/Folder.h"

namespace velmora {

// The names in a held folder, without "." and "..": listed whole before the caller changes
// anything, as a folder read while it shrinks may skip entries. Fails with a FileError.
std::vector<std::string> listFolder(const Folder& folder);

}  // namespace velmora
