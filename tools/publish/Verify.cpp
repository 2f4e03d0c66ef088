// verify: an envelope as launchers read it; given a published folder, also whether a server of
// that folder can deliver every file its listing names.
#include <filesystem>
#include <iostream>
#include <map>

#include "tools/publish/Channel.h"
#include "tools/publish/Command.h"
#include "updater/ChunkIndex.h"

namespace velmora::publish {

namespace {

namespace fs = std::filesystem;
using Updater = ProductionGameUpdater;

std::string counted(std::size_t bad, std::size_t of, const std::string& what) {
    return std::to_string(bad) + " of the " + std::to_string(of) + " " + what;
}

// Every file the listing names must be under files/ by its digest, with its size and digest, and
// a large one with its chunk index beside it.
void requireStoredFiles(const fs::path& channel, const Updater::Listing& listing) {
    const fs::path files = channel / "files";
    std::map<std::string, StoredProblems> problems;
    std::size_t badFiles = 0;
    std::size_t badIndexes = 0;
    std::size_t indexes = 0;
    for (const auto& row : listing.files) {
        auto checked = problems.find(row.sha256);
        if (checked == problems.end())
            checked = problems.emplace(row.sha256, storedProblems(files, row)).first;
        if (needsChunkIndex(row)) ++indexes;
        if (const auto& file = checked->second.file) {
            ++badFiles;
            std::cerr << "velmora-publish: " << wholePath(files / row.sha256) << " (" << row.path
                      << ") " << *file << "\n";
        } else if (const auto& index = checked->second.index) {
            ++badIndexes;
            std::cerr << "velmora-publish: " << wholePath(files / ChunkIndex::fileName(row.sha256))
                      << " (" << row.path << ") " << *index << "\n";
        }
    }
    if (badFiles + badIndexes == 0) return;
    std::string wrong;
    if (badFiles > 0) {
        wrong = counted(badFiles, listing.files.size(), "listed files") +
                " cannot be served from " + wholePath(files);
    }
    if (badIndexes > 0) {
        wrong += (wrong.empty() ? "" : ", and ") + counted(badIndexes, indexes, "chunk indexes") +
                 " under " + wholePath(files) + (badIndexes == 1 ? " is" : " are") +
                 " missing or wrong";
    }
    refuse(wrong + "; publish the release into this folder again");
}

}  // namespace

int verify(const Arguments& arguments) {
    const std::string keyHex = publicKeyArgument(arguments.required("--key"));
    const fs::path given = arguments.onlyPositional();
    const EnvelopeReader reader = checkingReader(keyHex);
    const bool published = fs::is_directory(given);
    const fs::path channel = given / "updates" / "production-v1";
    const fs::path envelopePath = published ? channel / "mac.json" : given;
    // A file past the limit is cut one byte after it, and the updater refuses its size itself.
    const Bytes envelope = readInputFile(envelopePath, ProductionGameUpdater::envelopeLimit);
    ProductionGameUpdater::Listing listing;
    try {
        listing = reader.parse(envelope);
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
