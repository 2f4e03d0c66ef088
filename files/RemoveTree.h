#pragma once

#include "updater/ProductionGameUpdater.h"

namespace velmora {

// Removes an entry and, for a folder, everything in it; a link is removed, never followed, and
// nothing is reached through a path that could change on the way. The removals are not synced.
// Failures are FileErrors of "removed".
void removeTree(const Location& location);

}  // namespace velmora
