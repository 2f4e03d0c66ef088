#pragma once

#include <string_view>
#include <vector>

#include "updater/UpdateContext.h"

namespace velmora {

// Whether a name is one that only an interrupted atomic write leaves: the staging prefix and an
// upper-case version 4 UUID, exactly as the write makes them.
bool isStagingName(std::string_view name);

// Removes the staging files that interrupted atomic writes left where an update writes: the
// updater's own folder, the journal, the download cache, and the folders of the paths of the
// baseline release and of `listings`. No other folder is listed, and no folder is walked into. A
// leftover that cannot be reached or removed is told to the log and left: a folder of the
// player's never stops a launch.
void sweepLeftovers(UpdateContext& context, const std::vector<const UpdateListing*>& listings);

}  // namespace velmora
