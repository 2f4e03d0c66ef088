#pragma once

#include "files/Place.h"

namespace velmora {

// Removes an entry and, for a folder, everything in it; a link is removed, never followed, and
// nothing is reached through a path that could change on the way. Each folder's emptying is
// synced before the folder is removed; the removal of the entry itself is not. Failures are
// FileErrors of the removal.
void removeTree(const Place& place);

}  // namespace velmora
