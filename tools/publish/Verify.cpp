// verify: an envelope as launchers read it; given a published folder, also whether a server of
// that folder can deliver every file its listing names and every file of its release.
#include <filesystem>
#include <iostream>
#include <map>
#include <set>

#include "tools/publish/Channel.h"
#include "tools/publish/Command.h"
#include "tools/publish/ListingReader.h"
#include "tools/publish/StoredNames.h"
#include "tools/publish/StoredRecord.h"
#include "updater/ChunkIndex.h"
#include "updater/CompressedCopy.h"
#include "updater/ParallelChecks.h"

namespace velmora::publish {

namespace {

namespace fs = std::filesystem;
using Updater = ProductionGameUpdater;

std::string counted(std::size_t bad, std::size_t of, const std::string& what) {
    return std::to_string(bad) + " of the " + std::to_string(of) + " " + what;
}

// One stored file that cannot be served as it must: a content, its chunk index or its copy.
struct Problem {
    enum class Kind { file, index, copy };
    fs::path stored;
    std::string path;
    std::string problem;
    Kind kind = Kind::file;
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
        if (!isContentName(name) || listed.contains(name) || !entry.is_regular_file(none)) {
            continue;
        }
        copies.push_back({"(not listed)", storedSize(name), name});
    }
    return copies;
}

// How many of each kind of stored file were checked.
struct Checked {
    std::size_t files = 0;
    std::size_t indexes = 0;
    std::size_t copies = 0;
};

// Every file the listing names must be under files/ by its digest, with its size and digest, and
// a large one with its chunk index beside it; so must every copy kept for repair. A compressed
// copy beside any of them must decode to it.
std::vector<Problem> storedFileProblems(const fs::path& channel, const Updater::Listing& listing,
                                        const Pins& baseline, Checked& checked) {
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
    struct Found {
        StoredProblems stored;
        std::optional<std::string> copy;
        bool hasCopy = false;
    };
    std::vector<Found> found(rows.size());
    runChecks(rows.size(), everyCore(), [&](std::size_t i) {
        found[i].stored = storedProblems(files, rows[i]);
        const fs::path copy = files / CompressedCopy::fileName(rows[i].sha256);
        found[i].hasCopy = fs::exists(fs::symlink_status(copy));
        if (!found[i].stored.file) found[i].copy = storedCopyProblem(files, rows[i]);
    });
    std::map<std::string, const Found*> byDigest;
    for (std::size_t i = 0; i < rows.size(); ++i) byDigest[rows[i].sha256] = &found[i];
    std::vector<Problem> problems;
    checked = {.files = listing.files.size() + copies.size(), .indexes = 0, .copies = 0};
    for (const auto* list : {&listing.files, &copies}) {
        for (const auto& row : *list) {
            if (needsChunkIndex(row)) ++checked.indexes;
            const Found& result = *byDigest.at(row.sha256);
            if (result.hasCopy) ++checked.copies;
            if (result.stored.file) {
                problems.push_back({files / row.sha256, row.path, *result.stored.file});
                continue;
            }
            if (result.stored.index) {
                problems.push_back({files / ChunkIndex::fileName(row.sha256), row.path,
                                    *result.stored.index, Problem::Kind::index});
            }
            if (result.copy) {
                problems.push_back({files / CompressedCopy::fileName(row.sha256), row.path,
                                    *result.copy, Problem::Kind::copy});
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
                    const Checked& checked, bool json) {
    Checked bad;
    nlohmann::json details = nlohmann::json::array();
    for (const auto& problem : problems) {
        ++(problem.kind == Problem::Kind::file    ? bad.files
           : problem.kind == Problem::Kind::index ? bad.indexes
                                                  : bad.copies);
        details.push_back({{"stored", wholePath(problem.stored)},
                           {"path", problem.path},
                           {"problem", problem.problem}});
        if (!json) {
            std::cerr << "velmora-publish: " << wholePath(problem.stored) << " (" << problem.path
                      << ") " << problem.problem << "\n";
        }
    }
    std::string wrong;
    if (bad.files > 0) {
        wrong = counted(bad.files, checked.files, "stored files") + " cannot be served from " +
                wholePath(files);
    }
    if (bad.indexes > 0) {
        wrong += (wrong.empty() ? "" : ", and ") +
                 counted(bad.indexes, checked.indexes, "chunk indexes") + " under " +
                 wholePath(files) + (bad.indexes == 1 ? " is" : " are") + " missing or wrong";
    }
    if (bad.copies > 0) {
        wrong += (wrong.empty() ? "" : ", and ") +
                 counted(bad.copies, checked.copies, "compressed copies") + " under " +
                 wholePath(files) + (bad.copies == 1 ? " does" : " do") +
                 " not decode to their files";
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
        Checked checked;
        const StoredRecord record(StoredRecord::beside(given));
        const auto problems = storedFileProblems(channel, listing, record.baseline(), checked);
        if (!problems.empty()) refuseProblems(problems, channel / "files", checked, json);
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
