// prune: what no client can still ask for goes from files/: contents and indexes that neither the
// served listing nor the baseline names, once no published release has named them for DAYS days,
// so that a client that read an older listing just before a newer one was published still finds
// its files. Leftover partial files of killed runs go too: under the lock no run is writing them.
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <set>

#include "tools/publish/Channel.h"
#include "tools/publish/Command.h"
#include "tools/publish/FolderLock.h"
#include "tools/publish/Folders.h"
#include "tools/publish/ListingReader.h"
#include "tools/publish/OutputFile.h"
#include "tools/publish/StoredNames.h"
#include "tools/publish/StoredRecord.h"
#include "tools/publish/Summary.h"

namespace velmora::publish {

namespace {

namespace fs = std::filesystem;
using Updater = ProductionGameUpdater;

constexpr std::int64_t defaultDays = 7;
constexpr std::int64_t secondsADay = 86'400;

struct Removal {
    fs::path path;
    std::int64_t bytes = 0;
    bool leftover = false;
};

}  // namespace

int prune(const Arguments& arguments) {
    const fs::path out = arguments.onlyPositional();
    const auto daysText = arguments.optional("--older-than");
    const auto days = daysText ? wholeNumber(*daysText, 0, 36'500) : defaultDays;
    if (!days) throw UsageError{"--older-than must be a whole number of days"};
    const bool dryRun = arguments.has("--dry-run");
    const fs::path channel = out / "updates" / "production-v1";
    if (!fs::is_directory(channel / "files")) {
        refuse(wholePath(channel / "files") + " is not a folder; nothing is published in " +
               wholePath(out));
    }
    FolderLock lock(out, FolderLock::Kind::exclusive, arguments.has("--wait"),
                    FolderLock::Missing::leave);
    const fs::path recordPath = StoredRecord::beside(out);
    StoredRecord record(recordPath);
    const auto keyText = arguments.optional("--key");
    if (!keyText && record.key().empty()) {
        refuse("no record beside " + wholePath(out) +
               " names the update key; give it with --key KEY");
    }
    const ListingReader reader(keyText ? publicKeyArgument(*keyText) : record.key());
    const auto baselineFile = arguments.optional("--baseline");
    if (!baselineFile && record.baseline().empty()) {
        refuse("no record beside " + wholePath(out) +
               " names the baseline; give its pins with --baseline PINS.json");
    }
    const Pins baseline = baselineFile ? readBaseline(*baselineFile) : record.baseline();
    const auto served = servedEnvelope(channel);
    if (!served)
        refuse(wholePath(channel / "mac.json") + " is missing; prune keeps what it serves");
    Updater::Listing listing;
    try {
        listing = reader.read(*served);
    } catch (const Error& error) {
        refuse(wholePath(channel / "mac.json") +
               " is not a listing signed with this key: " + error.text());
    }

    std::set<std::string> named;
    for (const auto& row : listing.files) named.insert(row.sha256);
    for (const auto& [path, digest] : baseline) named.insert(digest);
    const std::int64_t now = std::time(nullptr);
    std::vector<Removal> removals;
    std::int64_t younger = 0;
    for (const auto& entry : fs::directory_iterator(channel)) {
        struct stat status {};
        if (OutputFile::isPartialName(entry.path().filename().string()) &&
            ::lstat(entry.path().c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
            removals.push_back({entry.path(), status.st_size, true});
        }
    }
    for (const auto& entry : fs::directory_iterator(channel / "files")) {
        const std::string name = entry.path().filename().string();
        struct stat status {};
        if (::lstat(entry.path().c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
        if (OutputFile::isPartialName(name)) {
            removals.push_back({entry.path(), status.st_size, true});
            continue;
        }
        const auto content = storedContentOf(name);
        if (!content || named.contains(*content)) continue;
        const std::int64_t since = record.lastNamed(*content).value_or(status.st_mtim.tv_sec);
        if (now - since < *days * secondsADay) {
            if (isContentName(name)) ++younger;
            continue;
        }
        removals.push_back({entry.path(), status.st_size, false});
    }

    std::sort(removals.begin(), removals.end(),
              [](const Removal& a, const Removal& b) { return a.path < b.path; });
    Download removed;
    for (const auto& removal : removals) {
        if (!dryRun) {
            if (::unlink(removal.path.c_str()) != 0 && errno != ENOENT) {
                refuseFile("remove", removal.path, errno);
            }
            record.forget(removal.path.filename().string());
        }
        ++removed.files;
        removed.bytes += removal.bytes;
    }
    if (!dryRun && !removals.empty()) {
        syncFolder(channel);
        syncFolder(channel / "files");
        record.save(recordPath);
    }
    if (arguments.has("--json")) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& removal : removals) list.push_back(wholePath(removal.path));
        std::cout << nlohmann::json{{"dry_run", dryRun},
                                    {"version", listing.version},
                                    {"older_than_days", *days},
                                    {"removed",
                                     {{"files", removed.files},
                                      {"bytes", removed.bytes},
                                      {"paths", list}}},
                                    {"kept_younger", younger}}
                         .dump()
                  << "\n";
        return 0;
    }
    for (const auto& removal : removals) {
        std::cout << (dryRun ? "would remove " : "removed ") << wholePath(removal.path)
                  << (removal.leftover ? " (left by a run that was killed)" : "") << "\n";
    }
    std::cout << (dryRun ? "Dry run, nothing removed: would prune " : "Pruned ")
              << (removed.files == 1 ? "1 file" : std::to_string(removed.files) + " files") << " ("
              << byteCount(removed.bytes) << ") from " << wholePath(channel / "files")
              << " that neither version " << listing.version
              << " nor the baseline names and no release has named for " << *days
              << (*days == 1 ? " day" : " days") << "; " << younger
              << (younger == 1 ? " unnamed file is younger and stays.\n"
                               : " unnamed files are younger and stay.\n");
    return 0;
}

}  // namespace velmora::publish
