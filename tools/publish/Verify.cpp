// verify: an envelope as launchers read it; given a published folder, also whether a server of
// that folder can deliver every file its listing names and every file of its release.
#include <filesystem>
#include <iostream>
#include <map>
#include <set>

#include "tools/publish/Channel.h"
#include "tools/publish/Command.h"
#include "tools/publish/ListingReader.h"
#include "tools/publish/StoredRecord.h"
#include "updater/ChunkIndex.h"
#include "updater/ParallelChecks.h"

namespace velmora::publish {

namespace {

namespace fs = std::filesystem;
using Updater = ProductionGameUpdater;

std::string counted(std::size_t bad, std::size_t of, const std::string& what) {
    return std::to_string(bad) + " of the " + std::to_string(of) + " " + what;
}

// One stored file that cannot be served as it must.
struct Problem {
    fs::path stored;
    std::string path;
    std::string problem;
    bool index = false;
};

// The copies kept for repair: the baseline files the listing keeps, where the record beside the
// folder names the baseline, else every stored content the listing does not name. Their size is
// the stored file's; a repair copy of 1 MiB or more needs its chunk index like a listed file.
std::vector<Updater::Row> repairCopies(const fs::path& files, const Updater::Listing& listing,
                                       const Pins& baseline) {
    const auto paths = listing.paths();
    const std::set<std::string> touched(paths.begin(), paths.end());
    std::set<std::string> listed;
    for (const auto& row : listing.files) listed.insert(row.sha256);
    const auto storedSize = [&](const std::string& name) {
        std::error_code missing;
        const auto size = fs::file_size(files / name, missing);
        return missing ? std::int64_t{0} : static_cast<std::int64_t>(size);
    };
    std::vector<Updater::Row> copies;
    for (const auto& [path, digest] : baseline) {
        if (!touched.contains(path)) copies.push_back({path, storedSize(digest), digest});
    }
    if (!baseline.empty()) return copies;
    std::error_code none;
    for (const auto& entry : fs::directory_iterator(files, none)) {
        const std::string name = entry.path().filename().string();
        if (name.size() != 64 || name.find_first_not_of("0123456789abcdef") != std::string::npos ||
            listed.contains(name) || !entry.is_regular_file(none)) {
            continue;
        }
        copies.push_back({"(not listed)", storedSize(name), name});
    }
    return copies;
}

// Every file the listing names must be under files/ by its digest, with its size and digest, and
// a large one with its chunk index beside it; so must every copy kept for repair.
std::vector<Problem> storedFileProblems(const fs::path& channel, const Updater::Listing& listing,
                                        const Pins& baseline, std::size_t& checkedFiles,
                                        std::size_t& checkedIndexes) {
    const fs::path files = channel / "files";
    std::vector<Updater::Row> rows;
    std::set<std::string> seen;
    for (const auto& row : listing.files) {
        if (seen.insert(row.sha256).second) rows.push_back(row);
    }
    const auto copies = repairCopies(files, listing, baseline);
    for (const auto& row : copies) {
        if (seen.insert(row.sha256).second) rows.push_back(row);
    }
    std::vector<StoredProblems> found(rows.size());
    runChecks(rows.size(), everyCore(),
              [&](std::size_t i) { found[i] = storedProblems(files, rows[i]); });
    std::map<std::string, const StoredProblems*> byDigest;
    for (std::size_t i = 0; i < rows.size(); ++i) byDigest[rows[i].sha256] = &found[i];
    std::vector<Problem> problems;
    checkedFiles = listing.files.size() + copies.size();
    checkedIndexes = 0;
    for (const auto* list : {&listing.files, &copies}) {
        for (const auto& row : *list) {
            if (needsChunkIndex(row)) ++checkedIndexes;
            const StoredProblems& checked = *byDigest.at(row.sha256);
            if (checked.file) {
                problems.push_back({files / row.sha256, row.path, *checked.file});
            } else if (checked.index) {
                problems.push_back(
                    {files / ChunkIndex::fileName(row.sha256), row.path, *checked.index, true});
            }
        }
    }
    return problems;
}

nlohmann::json listingJson(const Updater::Listing& listing) {
    nlohmann::json files = nlohmann::json::array();
    for (const auto& row : listing.files) {
        files.push_back({{"path", row.path}, {"bytes", row.bytes}, {"sha256", row.sha256}});
    }
    return {{"version", listing.version}, {"files", files}, {"remove", listing.remove}};
}

void refuseProblems(const std::vector<Problem>& problems, const fs::path& files,
                    std::size_t checkedFiles, std::size_t checkedIndexes, bool json) {
    std::size_t badFiles = 0;
    std::size_t badIndexes = 0;
    nlohmann::json details = nlohmann::json::array();
    for (const auto& problem : problems) {
        ++(problem.index ? badIndexes : badFiles);
        details.push_back({{"stored", wholePath(problem.stored)},
                           {"path", problem.path},
                           {"problem", problem.problem}});
        if (!json) {
            std::cerr << "velmora-publish: " << wholePath(problem.stored) << " (" << problem.path
                      << ") " << problem.problem << "\n";
        }
    }
    std::string wrong;
    if (badFiles > 0) {
        wrong = counted(badFiles, checkedFiles, "stored files") + " cannot be served from " +
                wholePath(files);
    }
    if (badIndexes > 0) {
        wrong += (wrong.empty() ? "" : ", and ") +
                 counted(badIndexes, checkedIndexes, "chunk indexes") + " under " +
                 wholePath(files) + (badIndexes == 1 ? " is" : " are") + " missing or wrong";
    }
    throw Refused{"velmora-publish: " + wrong + "; publish the release into this folder again",
                  {{"problems", details}}};
}

}  // namespace

int verify(const Arguments& arguments) {
    const std::string keyHex = publicKeyArgument(arguments.required("--key"));
    const fs::path given = arguments.onlyPositional();
    const ListingReader reader(keyHex);
    const bool published = fs::is_directory(given);
    const fs::path channel = given / "updates" / "production-v1";
    const fs::path envelopePath = published ? channel / "mac.json" : given;
    // A file past the limit is cut one byte after it, and the updater refuses its size itself.
    const Bytes envelope = readInputFile(envelopePath, ProductionGameUpdater::envelopeLimit);
    ProductionGameUpdater::Listing listing;
    try {
        listing = reader.read(envelope);
    } catch (const Error& error) {
        throw Refused{error.text()};
    }
    const bool json = arguments.has("--json");
    if (published) {
        std::size_t checkedFiles = 0;
        std::size_t checkedIndexes = 0;
        const StoredRecord record(StoredRecord::beside(given));
        const auto problems =
            storedFileProblems(channel, listing, record.baseline(), checkedFiles, checkedIndexes);
        if (!problems.empty()) {
            refuseProblems(problems, channel / "files", checkedFiles, checkedIndexes, json);
        }
    }
    if (json) {
        std::cout << listingJson(listing).dump() << "\n";
    } else {
        printListing(listing);
    }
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
