#include <iostream>

#include "tools/publish/Command.h"

namespace velmora::publish {

int verify(const Arguments& arguments) {
    const std::string keyHex = arguments.required("--key");
    const std::string path = arguments.onlyPositional();
    const ProductionGameUpdater updater = checkingUpdater(keyHex, Location{});
    // A file past the limit is cut one byte after it, and the updater refuses its size itself.
    const Bytes envelope = readInputFile(path, ProductionGameUpdater::envelopeLimit);
    ProductionGameUpdater::Listing listing;
    try {
        listing = updater.parse(envelope);
    } catch (const Error& error) {
        throw Refused{error.text()};
    }
    printListing(listing);
    return 0;
}

void printListing(const ProductionGameUpdater::Listing& listing) {
    std::cout << "version=" << listing.version << "\n";
    for (const auto& row : listing.files) {
        std::cout << "file " << row.path << " " << row.sha256 << " " << row.bytes << "\n";
    }
    for (const auto& path : listing.remove) std::cout << "remove " << path << "\n";
}

}  // namespace velmora::publish
