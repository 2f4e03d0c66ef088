// verify-tree: checks a game folder against the baseline pins and, when given, an accepted
// listing, exactly as the launcher does before every start.
#include "tools/publish/Command.h"
#include "tools/publish/ListingReader.h"
#include "updater/Verification.h"

namespace velmora::publish {

int verifyTree(const Arguments& arguments) {
    const Pins pins = readBaseline(arguments.required("--pins"));
    const auto envelopePath = arguments.optional("--accepted");
    const auto key = arguments.optional("--key");
    if (envelopePath.has_value() != key.has_value()) {
        throw UsageError{"--accepted and --key go together"};
    }
    const Location game = arguments.onlyPositional();
    std::optional<ListingReader> reader;
    if (key) reader.emplace(publicKeyArgument(*key));
    try {
        std::optional<ProductionGameUpdater::Listing> accepted;
        if (envelopePath) {
            accepted =
                reader->read(readInputFile(*envelopePath, ProductionGameUpdater::envelopeLimit));
        }
        verifyFolder(game, accepted, pins);
    } catch (const Error& error) {
        throw Refused{error.text()};
    }
    return 0;
}

}  // namespace velmora::publish
