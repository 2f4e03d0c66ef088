#pragma once

#include <optional>
#include <string>

#include "files/Types.h"

namespace velmora {

// The raw text of a symbolic link, or nothing when the path is not a readable link.
std::optional<std::string> linkDestination(const Location& path);

// Replaces, from the root on, every existing component of an absolute path that is a symbolic
// link by its destination (resolved in turn). The first component that does not exist, or cannot
// be looked at, is kept as written, and so is everything after it; the result is then
// standardised (no "." or ".." components). Nothing when links loop or a link cannot be read.
std::optional<Location> resolveLinks(const Location& absolutePath);

}  // namespace velmora
