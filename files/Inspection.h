#pragma once

#include <sys/stat.h>

#include <optional>

#include "files/Place.h"

namespace velmora {

// The entry at a place as lstat reports it, absent when nothing is there; refuses what no
// primitive accepts with the primitives' own messages.
std::optional<struct stat> inspect(const Place& place);
// As inspect, and refuses a folder.
std::optional<struct stat> inspectRegular(const Place& place);

// The status the primitives answer for what lstat or fstat found.
FileStatus fileStatus(const struct stat& status);

// Opens the regular file that `seen` describes. Non-blocking, so that a pipe swapped in after the
// inspection cannot hold the open; then the descriptor must be that very file.
Descriptor openInspected(const Place& place, const struct stat& seen);

// Makes the entries of a held folder durable.
void syncFolder(int folder);

// The name under which a new file is written before it is put in place.
std::string stagingName();

}  // namespace velmora
