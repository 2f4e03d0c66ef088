// The document stage alone: signatures would stop nearly every mutated envelope before it.
#include "fuzz/FuzzCheck.h"
#include "fuzz/ListingProperties.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using velmora::ProductionGameUpdater;
    const velmora::Bytes payload(data, data + size);
    try {
        const auto listing = ProductionGameUpdater::parseDocument(payload, {});
        FUZZ_REQUIRE(listing.payload == payload);
        velmora::fuzz::requireListingProperties(listing);
    } catch (const velmora::Error&) {
        // A refusal with the updater's own message is the expected outcome of most inputs.
    }
    return 0;
}
