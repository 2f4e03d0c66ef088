// The update path rule: whatever it lets through must stay inside the game's trees.
#include "fuzz/ListingProperties.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view path(reinterpret_cast<const char*>(data), size);
    if (velmora::ProductionGameUpdater::safe(path)) velmora::fuzz::requireSafePathProperties(path);
    return 0;
}
