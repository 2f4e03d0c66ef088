// The whole envelope and document parser under a key made for this fuzzing run; the seeds are
// signed with it by fuzz/run.
#include <cstdlib>
#include <fstream>
#include <memory>

#include "fuzz/FuzzCheck.h"
#include "fuzz/ListingProperties.h"
#include "updater/EnvelopeReader.h"

namespace {
std::unique_ptr<velmora::EnvelopeReader> updater;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* keyFile = std::getenv("VELMORA_FUZZ_KEY");
    if (!keyFile) {
        std::fprintf(stderr,
                     "Set VELMORA_FUZZ_KEY to the update-key.hex of the seeds' signing key.\n");
        std::exit(2);
    }
    std::ifstream in(keyFile);
    std::string keyHex;
    in >> keyHex;
    // Parsing only: the envelope reader, which the updater parses through.
    updater = std::make_unique<velmora::EnvelopeReader>(keyHex);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const velmora::Bytes envelope(data, data + size);
    try {
        const auto listing = updater->parse(envelope);
        FUZZ_REQUIRE(listing.envelope == envelope);
        FUZZ_REQUIRE(!listing.payload.empty() &&
                     listing.payload.size() <= velmora::ProductionGameUpdater::payloadLimit);
        velmora::fuzz::requireListingProperties(listing);
    } catch (const velmora::Error&) {
    }
    return 0;
}
