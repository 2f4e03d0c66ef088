// A repair of the game folder, as a transaction from the damaged state to the accepted release.
#include "updater/Repair.h"

#include <fcntl.h>

#include <cerrno>

#include "files/FileCalls.h"
#include "files/FolderListing.h"
#include "files/SafeFiles.h"
#include "platform/LogText.h"
#include "updater/Hex.h"
#include "updater/Invalid.h"
#include "updater/Journal.h"
#include "updater/RepairFetch.h"
#include "updater/Transaction.h"
#include "updater/Verification.h"

namespace velmora {

namespace {

[[noreturn]] void folderNotEmpty(const std::string& path) {
    throw Invalid("The folder at " + path +
                  " is not empty, so the repair leaves it; move it away and repair again.");
}

// Refused before anything is written: a folder the repair would have to clear that is not empty.
void requireEmptyFolder(const Place& place, const std::string& path) {
    if (!listFolder(place.openAsFolder()).empty()) folderNotEmpty(path);
}

// The files and removals that bring the differing paths to the release.
UpdateListing repairTarget(const std::vector<Difference>& differences,
                           std::vector<UpdateRow> rows) {
    UpdateListing target;
    target.files = std::move(rows);
    for (const auto& difference : differences) {
        if (!difference.wanted && !difference.folder) target.remove.push_back(difference.path);
    }
    return target;
}

// The journal's plan for `target`, which it points into: each differing path's change, in the
// order of the paths, as the full check found what is there. A folder counts as nothing there, as
// it is gone before the changes are applied; one at a path the release removes still gets a change
// of its own, so that recovery clears it too.
Transaction::Plan planRepair(const std::vector<Difference>& differences,
                             const UpdateListing& target) {
    FoundFiles found;
    for (const auto& difference : differences) {
        found.emplace(difference.path, difference.found ? std::optional(FoundFile{
                                                              .status = difference.found->status(),
                                                              .sha256 = *difference.foundSHA,
                                                              .file = difference.found})
                                                        : std::nullopt);
    }
    Transaction::Plan plan{planChanges(target, found)};
    for (const auto& difference : differences) {
        if (!difference.wanted && difference.folder) {
            plan.changes.push_back({.path = difference.path, .row = nullptr, .found = {}});
        }
    }
    return plan;
}

std::string howName(const Difference& difference, const std::map<std::string, RepairHow>& how) {
    if (!difference.wanted) return "removed";
    return how.at(difference.path) == RepairHow::delta ? "delta" : "fetched";
}

}  // namespace

std::string repairingText(std::size_t paths) {
    return "Repairing " + std::to_string(paths) + (paths == 1 ? " game file" : " game files") +
           "\u2026";
}

void clearFolderAt(const Place& place, const std::string& path) {
    const auto seen = inspect(place);
    if (!seen || !S_ISDIR(seen->st_mode)) return;
    const Folder& parent = heldFolder(place, FileStep::removeTree);
    if (fileCalls().unlinkat(parent.descriptor(), place.name().c_str(), AT_REMOVEDIR) != 0) {
        const int error = errno;
        if (error == ENOTEMPTY || error == EEXIST) folderNotEmpty(path);
        failFile(FileStep::removeTree, place.location(), error);
    }
    durability::point(DurablePoint::folderRemoved);
    syncFolder(parent);
}

void closeRepair(const Folder& root, const ExpectedRelease& release) {
    // The cache first: a repair stopped in between is still open, and closed again at the next
    // start.
    if (const auto cache = DownloadCache::existing(root)) {
        for (const auto& [path, file] : release.files) {
            unlinkFile(Place(cache->folder(), file.sha256));
        }
    }
    Journal(root).discard();
}

std::int64_t Repair::run(const std::optional<UpdateListing>& accepted, const TextCallback& status) {
    const std::int64_t version = accepted ? accepted->version : 0;
    const auto log = [&](const std::string& line) {
        if (context_.log) context_.log(line);
    };
    const ExpectedRelease expected = expectedRelease(accepted, context_.baseline);
    const std::vector<Difference> differences =
        listDifferences(expected, context_.folders, context_.digests, context_.checks);
    if (differences.empty()) {
        log("repair_started paths=0 bytes=0");
        context_.verify(accepted);
        log("repair_done version=" + std::to_string(version));
        return version;
    }
    if (status) status(repairingText(differences.size()));
    for (const auto& difference : differences) {
        if (difference.folder) {
            requireEmptyFolder(context_.folders.gameFile(difference.path), difference.path);
        }
    }

    const Folder& root = context_.folders.root();
    std::vector<RepairWanted> wanted;
    for (const auto& difference : differences) {
        if (!difference.wanted) continue;
        wanted.push_back({.path = difference.path,
                          .sha256 = difference.wanted->sha256,
                          .signedBytes = difference.wanted->bytes,
                          .predecessor = difference.found});
    }
    const auto started = [&](std::int64_t bytes) {
        log("repair_started paths=" + std::to_string(differences.size()) +
            " bytes=" + std::to_string(bytes));
    };
    RepairContents fetched;
    if (wanted.empty()) {
        started(0);
    } else {
        // The window keeps telling the repair; the phase tells the bar and the log.
        DownloadPhase phase = downloader_.phase({}, context_.log);
        const DownloadCache cache(root);
        fetched = fetchForRepair(wanted, cache, downloader_, phase, cancelled_, started);
    }

    // Opened once the files are in: a repair that fails to fetch them leaves no journal, and what
    // it fetched stays in the cache for the next attempt.
    Folder journal = Journal(root).create();
    Transaction transaction(context_, downloader_, cancelled_);
    const UpdateListing target = repairTarget(differences, fetched.rows);
    const Transaction::Plan plan = planRepair(differences, target);
    Transaction::Fetched contents{std::move(fetched.contents)};
    const Transaction::Committed committed = transaction.commitIntent(
        transaction.stage(std::move(journal), plan, contents),
        {.priorEnvelopeSHA = accepted ? std::optional(sha(accepted->envelope)) : std::nullopt,
         .incomingEnvelopeSHA = {},
         .changes = {},
         .repair = true});
    for (const auto& difference : differences) {
        if (difference.folder)
            clearFolderAt(context_.folders.gameFile(difference.path), difference.path);
    }
    transaction.apply(committed);
    context_.verify(accepted);

    closeRepair(root, expected);
    for (const auto& difference : differences) {
        log("repair_file path=" + logQuoted(difference.path) +
            " how=" + howName(difference, fetched.how));
    }
    log("repair_done version=" + std::to_string(version));
    return version;
}

}  // namespace velmora
