#pragma once

#include <cstdint>

#include "updater/ProductionGameUpdater.h"

namespace velmora {

// Reads a file, not following a final link, up to `limit` + 1 bytes, so that a caller sees a
// file that grew past its limit. Open and read failures are FileErrors.
Bytes readAtMost(const Location& file, std::int64_t limit);

}  // namespace velmora
