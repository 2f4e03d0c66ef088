#pragma once

#include <cstddef>
#include <functional>

#include "updater/ProductionGameUpdater.h"

namespace velmora {

class DownloadPhase;

// Runs download(i) for every i below `count` on up to `width` threads of their own, while the
// calling thread, the phase's own, relays what they report and watches the user's cancellation
// and the phase's deadline. The first failure ends it: no download starts after it, those under
// way are asked to stop and waited for, and it is rethrown. What they throw on their way out is
// no news and is dropped.
void downloadConcurrently(std::size_t count, unsigned width, DownloadPhase& phase,
                          const ProductionGameUpdater::Cancelled& cancelled,
                          const std::function<void(std::size_t index)>& download);

}  // namespace velmora
