// verify: an envelope as launchers read it; given a published folder, also whether a server of
// that folder can deliver every file its listing names.
#include <filesystem>
#include <iostream>
#include <map>

#include "tools/publish/Command.h"
#include "tools/publish/Channel.h"

namespace velmora::publish {

namespace {

namespace fs = std::filesystem;
using Updater = ProductionGameUpdater;

// Every file the listing names must be under files/ by its digest, with its size and digest.
void requireStoredFiles(const fs::path& channel, const Updater::Listing& listing) {
    std::map<std::string, std::optional<std::string>> problems;
    std::size_t bad = 0;
    for (const auto& row : listing.files) {
        const fs::path stored = channel / "files" / row.sha256;
        auto checked = problems.find(row.sha256);
        if (checked == problems.end()) checked = problems.emplace(row.sha256, storedFileProblem(stored, row)).first;
        if (!checked->second) continue;
        ++bad;
        std::cerr << "velmora-publish: " << wholePath(stored) << " (" << row.path << ") " << *checked->second << "\n";
    }
    if (bad > 0) {
        refuse(std::to_string(bad) + " of the " + std::to_string(listing.files.size()) +
               " listed files cannot be served from " + wholePath(channel / "files") +
               "; publish the release into this folder again");
    }
}

}  // namespace

int verify(const Arguments& arguments) {
    const std::string keyHex = publicKeyArgument(arguments.required("--key"));
    const fs::path given = arguments.onlyPositional();
    const ProductionGameUpdater updater = checkingUpdater(keyHex, Location{});
    const bool published = fs::is_directory(given);
    const fs::path channel = given / "updates" / "production-v1";
    const fs::path envelopePath = published ? channel / "mac.json" : given;
    // A file past the limit is cut one byte after it, and the updater refuses its size itself.
    const Bytes envelope = readInputFile(envelopePath, ProductionGameUpdater::envelopeLimit);
    ProductionGameUpdater::Listing listing;
    try {
        listing = updater.parse(envelope);
    } catch (const Error& error) {
        throw Refused{error.text()};
    }
    if (published) requireStoredFiles(channel, listing);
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
