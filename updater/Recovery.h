#pragma once

#include <optional>

#include "updater/UpdateContext.h"

namespace velmora {

// Closes a transaction that an earlier run left open, and leaves the game folder in a verified
// release: the clean-up of one that was already accepted is finished, and every game file of one
// that was not is put back. Never forward. Nothing when no transaction is open.
void recoverTransaction(UpdateContext& context, const std::optional<UpdateListing>& accepted);

}  // namespace velmora
