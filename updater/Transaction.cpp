// Installing an admitted listing as one journaled transaction.
#include "updater/Transaction.h"

#include <exception>
#include <set>

#include "files/FileCalls.h"
#include "files/SafeFiles.h"
#include "platform/DecimalSize.h"
#include "updater/DownloadCache.h"
#include "updater/Hex.h"
#include "updater/Invalid.h"
#include "updater/Journal.h"
#include "updater/Leftovers.h"
#include "updater/ParallelChecks.h"

namespace velmora {

namespace {

// Writes one journal commit point, reporting both sides of it to the durability observer.
void commitPoint(DurablePoint before, DurablePoint after, const Bytes& data, const Place& at) {
    durability::point(before);
    writeAtomically(at, data, 0600);
    durability::point(after);
}

}  // namespace

void Transaction::run(const UpdateListing& incoming, const std::optional<UpdateListing>& over,
                      const TextCallback& status, DownloadPhase& phase) {
    sweepLeftovers(context_, {&incoming});
    // The journal is open from the start: a transaction interrupted while it downloads is one
    // that the next start closes.
    Folder journal = Journal(context_.folders.root()).create();
    const Plan planned = plan(incoming);
    const Fetched fetched = fetch(planned, phase);
    Committed committed = commit(stage(std::move(journal), planned, fetched), incoming, over);
    status("Applying verified Velmora updates\u2026");
    apply(committed);
    context_.verify(incoming);
    accept(incoming);
}

Transaction::Plan Transaction::plan(const UpdateListing& incoming) {
    if (const auto cache = DownloadCache::existing(context_.folders.root())) {
        cache->prune(incoming, context_.log);
    }
    // Each path is inspected in order, then the files found are hashed on every core; the failure
    // that counts is still the one of the first path that fails, whether to inspect or to read.
    const std::vector<std::string> paths = incoming.paths();
    std::vector<std::optional<InspectedFile>> files(paths.size());
    std::vector<std::exception_ptr> refused(paths.size());
    for (std::size_t index = 0; index < paths.size(); ++index) {
        try {
            files[index] = InspectedFile::at(context_.folders.gameFile(paths[index]));
        } catch (...) {
            refused[index] = std::current_exception();
        }
    }
    // Each check writes its own slot.
    std::vector<std::string> digests(paths.size());
    runChecks(
        paths.size(), checkWorkers(),
        [&](std::size_t index) {
            if (refused[index]) std::rethrow_exception(refused[index]);
            if (files[index]) digests[index] = files[index]->sha256(context_.digests);
        },
        {}, {}, largestFirst(files));
    FoundFiles found;
    for (std::size_t index = 0; index < paths.size(); ++index) {
        auto& file = files[index];
        if (!file) {
            found.emplace(paths[index], std::nullopt);
            continue;
        }
        found.emplace(paths[index], FoundFile{file->status(), digests[index], std::move(file)});
    }
    return {planChanges(incoming, found)};
}

Transaction::Fetched Transaction::fetch(const Plan& plan, DownloadPhase& phase) {
    // The phase knows its size before its first byte; what the cache holds intact is not fetched.
    std::optional<DownloadCache> cache = DownloadCache::existing(context_.folders.root());
    Fetched fetched;
    std::vector<WantedFile> wanted;
    std::int64_t bytes = 0;
    for (const auto& change : plan.changes) {
        if (!change.row || change.repeatsContent) continue;
        if (auto entry = cache ? cache->entry(*change.row) : std::nullopt) {
            fetched.contents.emplace(change.row->sha256, std::move(*entry));
            continue;
        }
        wanted.push_back(
            {.row = change.row, .predecessor = change.found ? change.found->file : std::nullopt});
        bytes += change.row->bytes;
    }
    phase.planned(static_cast<std::int64_t>(wanted.size()), bytes);
    if (wanted.empty()) return fetched;
    if (!cache) cache.emplace(context_.folders.root());
    requireSpace(plan, wanted, *cache);
    auto entries = downloader_.obtain(wanted, *cache, phase, cancelled_);
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        fetched.contents.emplace(wanted[i].row->sha256, std::move(entries[i]));
    }
    return fetched;
}

void Transaction::requireSpace(const Plan& plan, const std::vector<WantedFile>& wanted,
                               const DownloadCache& cache) {
    std::int64_t needed = 0;
    for (const auto& file : wanted) {
        // What an earlier attempt left of it is here already, as far as it can be the file.
        const auto partial =
            inspectAt(cache.folder(), DownloadCache::partialName(file.row->sha256));
        const std::int64_t held = partial && S_ISREG(partial->st_mode) ? partial->st_size : 0;
        needed += file.row->bytes - (held <= file.row->bytes ? held : 0);
    }
    // A content that two paths share gets a copy of its own while staging.
    for (const auto& change : plan.changes) {
        if (change.repeatsContent) needed += change.row->bytes;
    }
    const std::int64_t free = freeBytes(cache.folder());
    if (needed > free) {
        throw Invalid("Not enough disk space: the update needs " + decimalSize(needed) + " and " +
                          decimalSize(free, true) + " are free.",
                      FailureReason::disk);
    }
}

Transaction::Staged Transaction::stage(Folder journal, const Plan& plan, const Fetched& fetched) {
    Staged staged{.journal = std::move(journal), .changes = {}};
    for (std::size_t index = 0; index < plan.changes.size(); ++index) {
        const PlannedChange& change = plan.changes[index];
        StagedChange record{.record = change.record(), .content = {}};
        if (change.row) {
            const InspectedFile& content = fetched.contents.at(change.row->sha256);
            const Place copy(staged.journal, Journal::area("new-", index));
            if (change.repeatsContent) {
                content.copyTo(copy, 0600);
            } else {
                content.linkOrCopyTo(copy, {}, NameSync::byCaller);
            }
            record.content = InspectedFile::at(copy);
            if (!record.content) throw Invalid("Staged update changed.");
        }
        if (change.found) stageBackup(staged.journal, change, index);
        staged.changes.push_back(std::move(record));
    }
    // Every staged name at once, before the intent that relies on them.
    syncFolder(staged.journal);
    return staged;
}

void Transaction::stageBackup(const Folder& journal, const PlannedChange& change,
                              std::size_t index) {
    // Recovery refuses a larger backup, so none is ever taken.
    if (change.found->status.size > UpdateChannel::fileLimit) {
        throw Invalid("Update state exceeds its size limit.");
    }
    const auto file = InspectedFile::at(context_.folders.gameFile(change.path));
    if (!file) throw Invalid("Game file changed while staging an update.");
    const Place backup(journal, Journal::area("old-", index));
    context_.linkKeepingDigest(*file, backup, {}, NameSync::byCaller);
    if (context_.digestAt(backup) != change.found->sha256) {
        throw Invalid("Game file changed while staging an update.");
    }
}

Transaction::Committed Transaction::commit(Staged staged, const UpdateListing& incoming,
                                           const std::optional<UpdateListing>& over) {
    writeAtomically(Place(staged.journal, std::string(Journal::incomingName)), incoming.envelope,
                    0600);
    return commitIntent(
        std::move(staged),
        {.priorEnvelopeSHA = over ? std::optional(sha(over->envelope)) : std::nullopt,
         .incomingEnvelopeSHA = sha(incoming.envelope),
         .changes = {}});
}

Transaction::Committed Transaction::commitIntent(Staged staged, UpdateIntent intent) {
    for (const auto& change : staged.changes) intent.changes.push_back(change.record);
    const Bytes encoded = encodeIntent(intent);
    if (static_cast<std::int64_t>(encoded.size()) > UpdateChannel::journalLimit) {
        throw Invalid("Update transaction exceeds its bound.");
    }
    commitPoint(DurablePoint::intentBefore, DurablePoint::intentAfter, encoded,
                Place(staged.journal, std::string(Journal::intentName)));
    return {.journal = std::move(staged.journal), .changes = std::move(staged.changes)};
}

InspectedFile Transaction::stagedContent(const Committed& committed, std::size_t index) {
    const StagedChange& change = committed.changes[index];
    auto copy = InspectedFile::at(Place(committed.journal, Journal::area("new-", index)));
    if (!copy) throw Invalid("Staged update changed.");
    // A copy this updater staged and that is still as it left it holds what it was given; the
    // verification that follows hashes every applied file again, so a copy changed behind its
    // back still cannot be accepted.
    const bool untouched = change.content && change.content->status() == copy->status();
    if (!untouched && copy->sha256() != change.record.newSHA) {
        throw Invalid("Staged update changed.");
    }
    return std::move(*copy);
}

void Transaction::apply(const Committed& committed) {
    // Recovery puts right any mix of applied and unapplied changes, so the folders that received
    // new names are synced once each, before the verification that leads to acceptance.
    std::map<Location, Folder> named;
    for (std::size_t index = 0; index < committed.changes.size(); ++index) {
        const UpdateChange& change = committed.changes[index].record;
        const Place file = context_.folders.gameFile(change.path, change.newSHA.has_value());
        if (context_.digestAt(file) != change.oldSHA) {
            throw Invalid("Game file changed during the update.");
        }
        if (change.newSHA) {
            stagedContent(committed, index).linkOrCopyTo(file, change.mode, NameSync::byCaller);
            named.emplace(file.folder().location(), file.folder());
        } else {
            unlinkFile(file);
        }
    }
    for (const auto& [location, folder] : named) syncFolder(folder);
}

void Transaction::accept(const UpdateListing& incoming) {
    const Folder& root = context_.folders.root();
    commitPoint(DurablePoint::acceptedBefore, DurablePoint::acceptedAfter, incoming.envelope,
                Place(root, std::string(Journal::acceptedName)));
    Journal(root).discard();
    DownloadCache::drop(root);
}

}  // namespace velmora
