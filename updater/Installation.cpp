// Installing an admitted listing as one journaled transaction: plan, fetch, stage, commit the
// intent, apply, verify, accept, close. Every write is durable before the next step begins. Every
// byte that needs new space is written before the intent is committed, so that a full disk cannot
// stop the changes half-way: applying only gives the staged copies their names in the game folder.
#include <set>

#include "files/FileCalls.h"
#include "files/Links.h"
#include "updater/ConcurrentDownloads.h"
#include "updater/DownloadPhase.h"
#include "updater/InstallPlan.h"
#include "updater/PathPrimitives.h"
#include "updater/ProductionGameUpdater.h"

namespace velmora {

namespace {

// Writes one journal commit point, reporting both sides of it to the durability observer.
void commitPoint(DurablePoint before, DurablePoint after, const Bytes& data, const Location& at) {
    durability::point(before);
    ProductionGameUpdater::atomic(data, at);
    durability::point(after);
}

// What is at each of the listing's paths, one inspection each.
FoundFiles inspectPaths(const ProductionGameUpdater& updater,
                        const ProductionGameUpdater::Listing& incoming, FileDigests& digests) {
    FoundFiles found;
    for (const auto& path : incoming.paths()) {
        const auto file = InspectedFile::at(placeOf(updater.target(path)));
        found.emplace(path, file ? std::optional(FoundFile{file->status(), file->sha256(digests)})
                                 : std::nullopt);
    }
    return found;
}

}  // namespace

std::string ProductionGameUpdater::knownSHA(const Location& file) const {
    return digests_.of(placeOf(file));
}

std::optional<std::string> ProductionGameUpdater::digestOf(const Location& file) const {
    const auto found = InspectedFile::at(placeOf(file));
    if (!found) return std::nullopt;
    return found->sha256(digests_);
}

void ProductionGameUpdater::linkKeepingDigest(const InspectedFile& from, const Location& to,
                                              std::optional<std::uint16_t> mode,
                                              NameSync sync) const {
    from.linkOrCopyTo(placeOf(to), mode, sync);
    if (const auto named = InspectedFile::at(placeOf(to))) {
        digests_.carry(from.status(), named->status());
    }
}

std::vector<ProductionGameUpdater::Change> ProductionGameUpdater::stage(
    const Listing& incoming, const TextCallback& status, DownloadPhase& phase) const {
    pruneCache(incoming);
    const auto changes = planChanges(incoming, inspectPaths(*this, incoming, digests_));
    fetchMissing(changes, status, phase);
    staged_.clear();
    std::vector<Change> records;
    for (std::size_t index = 0; index < changes.size(); ++index) {
        const PlannedChange& change = changes[index];
        if (change.row) stageContent(*change.row, change.repeatsContent, index);
        if (change.found) stageBackup(change.path, *change.found, index);
        records.push_back(change.record());
    }
    // Every staged name at once, before the intent that relies on them.
    syncDirectory(transaction());
    return records;
}

void ProductionGameUpdater::fetchMissing(const std::vector<PlannedChange>& changes,
                                         const TextCallback& status, DownloadPhase& phase) const {
    // The phase knows its size before its first byte.
    std::vector<const PlannedChange*> missing;
    std::int64_t bytes = 0;
    for (const auto& change : changes) {
        if (!change.row || change.repeatsContent || inCache(*change.row)) continue;
        missing.push_back(&change);
        bytes += change.row->bytes;
    }
    phase.planned(static_cast<std::int64_t>(missing.size()), bytes);
    if (missing.empty()) return;
    // Several files at once where the fetchers allow, so that neither many small files nor the
    // ranges of many deltas wait out one round trip after another.
    if (concurrentFiles_ > 1) {
        status("Downloading Velmora updates\u2026");
        cacheFolder(true);
        downloadConcurrently(missing.size(), concurrentFiles_, phase, cancelled_,
                             [&](std::size_t index) {
                                 obtain(*missing[index], phase);
                                 phase.fetched();
                             });
        return;
    }
    for (const PlannedChange* change : missing) {
        if (cancelled_()) throw Invalid("Update cancelled.", FailureReason::cancelled);
        if (phase.pastDeadline()) throw phase.timedOut();
        status("Downloading Velmora updates\u2026");
        obtain(*change, phase);
        phase.fetched();
    }
}

void ProductionGameUpdater::stageContent(const Row& row, bool repeatsContent,
                                         std::size_t index) const {
    const Location copy = area("new-", index);
    if (repeatsContent) {
        copyFile(cached(row.sha256), copy, 0600);
    } else {
        linkOrCopy(cached(row.sha256), copy, {}, NameSync::byCaller);
    }
    const auto staged = InspectedFile::at(placeOf(copy));
    if (!staged) throw Invalid("Staged update changed.");
    staged_.insert_or_assign(copy.string(), staged->status());
}

void ProductionGameUpdater::stageBackup(const std::string& path, const FoundFile& found,
                                        std::size_t index) const {
    // Recovery refuses a larger backup, so none is ever taken.
    if (found.status.size > fileLimit) throw Invalid("Update state exceeds its size limit.");
    const auto file = InspectedFile::at(placeOf(target(path)));
    if (!file) throw Invalid("Game file changed while staging an update.");
    const Location backup = area("old-", index);
    linkKeepingDigest(*file, backup, {}, NameSync::byCaller);
    if (digestOf(backup) != found.sha256) {
        throw Invalid("Game file changed while staging an update.");
    }
}

InspectedFile ProductionGameUpdater::stagedContent(std::size_t index,
                                                   const std::string& sha256) const {
    const Location copy = area("new-", index);
    auto staged = InspectedFile::at(placeOf(copy));
    if (!staged) throw Invalid("Staged update changed.");
    const auto seen = staged_.find(copy.string());
    const bool untouched = seen != staged_.end() && seen->second == staged->status();
    if (!untouched && staged->sha256() != sha256) throw Invalid("Staged update changed.");
    return std::move(*staged);
}

void ProductionGameUpdater::commit(const Listing& incoming, const std::optional<Listing>& over,
                                   const std::vector<Change>& changes) const {
    atomic(incoming.envelope, transaction() / "incoming.json");
    const Intent intent{
        .priorEnvelopeSHA = over ? std::optional(sha(over->envelope)) : std::nullopt,
        .incomingEnvelopeSHA = sha(incoming.envelope),
        .changes = changes};
    const Bytes encoded = encode(intent);
    if (static_cast<std::int64_t>(encoded.size()) > journalLimit) {
        throw Invalid("Update transaction exceeds its bound.");
    }
    commitPoint(DurablePoint::intentBefore, DurablePoint::intentAfter, encoded,
                transaction() / "intent.json");
}

void ProductionGameUpdater::apply(const std::vector<Change>& changes) const {
    // Recovery puts right any mix of applied and unapplied changes, so the folders that received
    // new names are synced once each, before the verification that leads to acceptance.
    std::set<Location> named;
    for (std::size_t index = 0; index < changes.size(); ++index) {
        const Change& change = changes[index];
        const Location file = target(change.path, change.newSHA.has_value());
        if (digestOf(file) != change.oldSHA) throw Invalid("Game file changed during the update.");
        if (change.newSHA) {
            stagedContent(index, *change.newSHA)
                .linkOrCopyTo(placeOf(file), change.mode, NameSync::byCaller);
            named.insert(file.parent_path());
        } else {
            removeFile(file);
        }
    }
    for (const Location& folder : named) syncDirectory(folder);
}

void ProductionGameUpdater::install(const Listing& incoming, const std::optional<Listing>& over,
                                    const Pins& baseline, const TextCallback& status) const {
    DownloadPhase phase(downloads_, {}, phaseLimit_);
    install(incoming, over, baseline, status, phase);
}

void ProductionGameUpdater::install(const Listing& incoming, const std::optional<Listing>& over,
                                    const Pins& baseline, const TextCallback& status,
                                    DownloadPhase& phase) const {
    directory(transaction(), true);
    const auto changes = stage(incoming, status, phase);
    commit(incoming, over, changes);
    status("Applying verified Velmora updates\u2026");
    apply(changes);
    verify(incoming, baseline);
    commitPoint(DurablePoint::acceptedBefore, DurablePoint::acceptedAfter, incoming.envelope,
                current());
    discardTransaction();
    dropCache();
}

}  // namespace velmora
