// The journal's intent record, read back after a crash from a file anyone could have edited.
#include "fuzz/FuzzCheck.h"
#include "updater/ProductionGameUpdater.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using velmora::ProductionGameUpdater;
    try {
        const auto intent = ProductionGameUpdater::decode(velmora::Bytes(data, data + size));
        // Whatever is read must survive being written and read again unchanged.
        FUZZ_REQUIRE(ProductionGameUpdater::decode(ProductionGameUpdater::encode(intent)) ==
                     intent);
    } catch (const velmora::Error&) {
    }
    return 0;
}
