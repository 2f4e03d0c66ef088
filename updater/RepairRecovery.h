#pragma once

#include <optional>

#include "updater/UpdateContext.h"

namespace velmora {

// Closes a repair that an earlier run left open, forward: the player asked for it, and every file
// its intent names is one that the baseline and the accepted listing vouch for, staged and durable
// before any game file changed. A file still as the repair found it gets its staged copy, a path
// the release removes is emptied, a folder the repair was to clear goes; then the accepted release
// is verified and the journal discarded. A file that is neither as found nor as repaired fails with
// "Interrupted update encountered foreign bytes.", a staged copy that is gone or changed with
// "Interrupted update backup changed.", and a journal begun over another accepted release with
// "Interrupted update ownership changed.".
void finishRepair(UpdateContext& context, const Folder& journal,
                  const std::optional<UpdateListing>& accepted, const UpdateIntent& intent);

}  // namespace velmora
