// verify-tree: checks a game folder against the baseline pins and, when given, an accepted
// listing, exactly as the launcher does before every start.
#include "tools/publish/Command.h"

namespace velmora::publish {

int verifyTree(const Arguments& arguments) {
    const Pins pins = readBaseline(arguments.required("--pins"));
    const auto envelopePath = arguments.optional("--accepted");
    const auto key = arguments.optional("--key");
    if (envelopePath.has_value() != key.has_value()) {
        throw UsageError{"--accepted and --key go together"};
    }
    const Location game = arguments.onlyPositional();
    // Without a listing nothing is checked against a key; a fresh one lets the updater be made.
    const ProductionGameUpdater updater = checkingUpdater(
        key ? publicKeyArgument(*key) : signing::publicKeyHex(signing::generateKey()), game);
    try {
        std::optional<ProductionGameUpdater::Listing> accepted;
        if (envelopePath) {
            accepted =
                updater.parse(readInputFile(*envelopePath, ProductionGameUpdater::envelopeLimit));
        }
        updater.verify(accepted, pins);
    } catch (const Error& error) {
        throw Refused{error.text()};
    }
    return 0;
}

}  // namespace velmora::publish
