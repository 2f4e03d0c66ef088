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

// One file to unlink, with its size as lstat gave it. The leftover flag changes only the wording
// of the text report.
struct Removal {
    fs::path path;
    std::int64_t bytes = 0;
    bool leftover = false;
};

// What prune would remove, in path order, and how many unnamed contents are too young to go.
struct Removals {
    std::vector<Removal> files;
    std::int64_t younger = 0;
};

// The served listing's version, and the digests that it and the baseline name.
struct Named {
    std::int64_t version = 0;
    std::set<std::string> digests;
};

// Reads them with the key and baseline that the arguments give or the record holds.
Named namedDigests(const Arguments& arguments, const StoredRecord& record, const fs::path& out) {
    // What the arguments give wins over what the record holds; the record is asked only where an
    // option is left out. With neither, the run is refused before anything is removed.
    const fs::path channel = out / "updates" / "production-v1";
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
    // Without a served listing, contents that only it names would look unnamed and could be
    // removed, so its absence stops the run.
    if (!served)
        refuse(wholePath(channel / "mac.json") + " is missing; prune keeps what it serves");
    Updater::Listing listing;
    try {
        listing = reader.read(*served);
    } catch (const Error& error) {
        refuse(wholePath(channel / "mac.json") +
               " is not a listing signed with this key: " + error.text());
    }
    Named named{.version = listing.version, .digests = {}};
    // Listing and baseline go into one set, so a digest that both name, or that several paths
    // share, is held once and a single lookup answers for both.
    for (const auto& row : listing.files) named.digests.insert(row.sha256);
    for (const auto& [path, digest] : baseline) named.digests.insert(digest);
    return named;
}

// lstat does not follow a symbolic link, so a link is not a regular file here and is left alone. A
// file that can't be examined gives false as well; status is to be read only after true.
bool regularFile(const fs::path& path, struct stat& status) {
    return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// Only collects: nothing is unlinked while the folders are being walked, and a dry run can use the
// same answer.
Removals removalsIn(const fs::path& channel, const std::set<std::string>& named,
                    const StoredRecord& record, std::int64_t days) {
    const std::int64_t now = std::time(nullptr);
    Removals removals;
    // Directly in the channel folder only partial files are candidates; whatever else lies there
    // stays, whatever its age.
    for (const auto& entry : fs::directory_iterator(channel)) {
        struct stat status {};
        if (OutputFile::isPartialName(entry.path().filename().string()) &&
            regularFile(entry.path(), status)) {
            removals.files.push_back({entry.path(), status.st_size, true});
        }
    }
    for (const auto& entry : fs::directory_iterator(channel / "files")) {
        const std::string name = entry.path().filename().string();
        struct stat status {};
        if (!regularFile(entry.path(), status)) continue;
        // Tested before the name is read as stored content: a leftover goes at once, without
        // regard to the days or to the named digests.
        if (OutputFile::isPartialName(name)) {
            removals.files.push_back({entry.path(), status.st_size, true});
            continue;
        }
        // A name that yields no content digest is left in place. Otherwise the digest, not the
        // file name, decides whether the file is still named.
        const auto content = storedContentOf(name);
        if (!content || named.contains(*content)) continue;
        // The record's date comes from publish runs. For a content it has no date for, the file's
        // modification time stands in.
        const std::int64_t since = record.lastNamed(*content).value_or(status.st_mtim.tv_sec);
        // With 7 days the limit is 604800 seconds: a file at 604799 stays and one at 604800 goes.
        // With 0 days everything unnamed goes, unless its time lies in the future.
        if (now - since < days * secondsADay) {
            // Only contents are counted, so other stored files kept for their age don't swell the
            // number in the report.
            if (isContentName(name)) ++removals.younger;
            continue;
        }
        removals.files.push_back({entry.path(), status.st_size, false});
    }
    // A directory iterator promises no order, so the list is sorted to make reports repeatable.
    std::sort(removals.files.begin(), removals.files.end(),
              [](const Removal& a, const Removal& b) { return a.path < b.path; });
    return removals;
}

// Removes them and forgets them in the record, which is saved once they are gone for good.
void removeAll(const std::vector<Removal>& removals, const fs::path& channel, StoredRecord& record,
               const fs::path& recordPath) {
    for (const auto& removal : removals) {
        // A file that is already gone counts as removed, since the wanted state is reached.
        if (::unlink(removal.path.c_str()) != 0 && errno != ENOENT) {
            refuseFile("remove", removal.path, errno);
        }
        record.forget(removal.path.filename().string());
    }
    // With nothing removed, neither the folders nor the saved record are touched.
    if (removals.empty()) return;
    // Both folders are synced before the record is saved. The other way round, a crash could bring
    // back a file that the record has already forgotten.
    syncFolder(channel);
    syncFolder(channel / "files");
    record.save(recordPath);
}

// What both reports need beside the list of removals. In a dry run, removed holds what would have
// gone.
struct Outcome {
    bool dryRun = false;
    std::int64_t version = 0;
    std::int64_t days = 0;
    Download removed;
};

// The paths and totals have the same shape in a dry run, so a reader must look at dry_run to know
// whether the files are gone. Leftovers are listed among the rest, unmarked.
void tellJson(const Removals& removals, const Outcome& outcome) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& removal : removals.files) list.push_back(wholePath(removal.path));
    std::cout << nlohmann::json{{"dry_run", outcome.dryRun},
                                {"version", outcome.version},
                                {"older_than_days", outcome.days},
                                {"removed",
                                 {{"files", outcome.removed.files},
                                  {"bytes", outcome.removed.bytes},
                                  {"paths", list}}},
                                {"kept_younger", removals.younger}}
                     .dump()
              << "\n";
}

void tellText(const Removals& removals, const Outcome& outcome, const fs::path& channel) {
    const bool dryRun = outcome.dryRun;
    for (const auto& removal : removals.files) {
        std::cout << (dryRun ? "would remove " : "removed ") << wholePath(removal.path)
                  << (removal.leftover ? " (left by a run that was killed)" : "") << "\n";
    }
    const std::int64_t files = outcome.removed.files;
    std::cout << (dryRun ? "Dry run, nothing removed: would prune " : "Pruned ")
              << (files == 1 ? "1 file" : std::to_string(files) + " files") << " ("
              << byteCount(outcome.removed.bytes) << ") from " << wholePath(channel / "files")
              << " that neither version " << outcome.version
              << " nor the baseline names and no release has named for " << outcome.days
              << (outcome.days == 1 ? " day" : " days") << "; " << removals.younger
              << (removals.younger == 1 ? " unnamed file is younger and stays.\n"
                                        : " unnamed files are younger and stay.\n");
}

}  // namespace

int prune(const Arguments& arguments) {
    const fs::path out = arguments.onlyPositional();
    const auto daysText = arguments.optional("--older-than");
    // The upper bound keeps the later sum small: 36500 days are 3153600000 seconds, too many for
    // 32 bits but far inside 64. Text that is no number in range leaves days empty, which is a
    // usage error.
    const auto days = daysText ? wholeNumber(*daysText, 0, 36'500) : defaultDays;
    if (!days) throw UsageError{"--older-than must be a whole number of days"};
    const fs::path channel = out / "updates" / "production-v1";
    if (!fs::is_directory(channel / "files")) {
        refuse(wholePath(channel / "files") + " is not a folder; nothing is published in " +
               wholePath(out));
    }
    // Taken before the record and the served listing are read, so that no publish run can name a
    // content between the choice of files and their removal.
    FolderLock lock(out, FolderLock::Kind::exclusive, arguments.has("--wait"),
                    FolderLock::Missing::leave);
    const fs::path recordPath = StoredRecord::beside(out);
    StoredRecord record(recordPath);
    const Named named = namedDigests(arguments, record, out);
    Outcome outcome{.dryRun = arguments.has("--dry-run"),
                    .version = named.version,
                    .days = *days,
                    .removed = {}};
    // One list serves both the removal and the report, so a dry run shows just what a real run
    // would choose at that moment.
    const Removals removals = removalsIn(channel, named.digests, record, *days);
    if (!outcome.dryRun) removeAll(removals.files, channel, record, recordPath);
    // Adds up leftovers together with contents. The reports come after the removal, so they speak
    // of files as removed only once removeAll has returned.
    for (const auto& removal : removals.files) {
        ++outcome.removed.files;
        outcome.removed.bytes += removal.bytes;
    }
    if (arguments.has("--json")) {
        tellJson(removals, outcome);
    } else {
        tellText(removals, outcome, channel);
    }
    return 0;
}

}  // namespace velmora::publish
