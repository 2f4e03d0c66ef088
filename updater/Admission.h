#pragma once

#include <optional>

#include "updater/UpdateRecords.h"

namespace velmora {

// Refuses a verified listing that may not follow the one last accepted: a rollback, a silent
// change of an accepted version, or one that forgets a path an earlier update delivered or removed.
void admissible(const UpdateListing& next, const std::optional<UpdateListing>& over);

}  // namespace velmora
