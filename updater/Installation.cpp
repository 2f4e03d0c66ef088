// Installing an admitted listing as one journaled transaction: stage, commit the intent, apply,
// verify, accept, close. Every write is durable before the next step begins.
#include <map>
#include <set>

#include "files/FileCalls.h"
#include "updater/PathPrimitives.h"
#include "updater/DownloadPhase.h"
#include "updater/ProductionGameUpdater.h"

namespace velmora {

namespace {

// Writes one journal commit point, reporting both sides of it to the durability observer.
void commitPoint(DurablePoint before, DurablePoint after, const Bytes& data, const Location& at) {
    durability::point(before);
    ProductionGameUpdater::atomic(data, at);
    durability::point(after);
}

}  // namespace

std::optional<std::string> ProductionGameUpdater::digestOf(const Location& file) {
    if (!regular(file)) return std::nullopt;
    return fileSHA(file);
}

bool ProductionGameUpdater::unchangedSinceStaging(const Location& copy) const {
    const auto seen = staged_.find(copy.string());
    if (seen == staged_.end()) return false;
    const auto now = regular(copy);
    return now && now->device == seen->second.device && now->inode == seen->second.inode &&
           now->size == seen->second.size && now->modified == seen->second.modified &&
           now->changed == seen->second.changed;
}

std::vector<ProductionGameUpdater::Change> ProductionGameUpdater::stage(
    const Listing& incoming, const TextCallback& status, DownloadPhase& phase) const {
    std::map<std::string, const Row*> rows;
    for (const auto& row : incoming.files) rows.emplace(row.path, &row);

    // First what must change, from the digests of the files in place and what the cache holds;
    // then the downloads, so the phase knows its size before its first byte.
    pruneCache(incoming);
    staged_.clear();
    struct Planned {
        std::string path;
        const Row* row;
        bool fetch;
        Location file;
        std::optional<FileStatus> existing;
        std::optional<std::string> currentSHA;
    };
    std::vector<Planned> plan;
    std::int64_t filesToFetch = 0;
    std::int64_t bytesToFetch = 0;
    std::set<std::string> fetching;
    for (const auto& path : incoming.paths()) {
        const auto found = rows.find(path);
        const Row* row = found != rows.end() ? found->second : nullptr;
        const Location file = target(path);
        const auto existing = regular(file);
        const auto currentSHA = digestOf(file);
        const auto wantedSHA = row ? std::optional(row->sha256) : std::nullopt;
        if (currentSHA == wantedSHA) continue;
        // A digest that two paths share is fetched once; the second finds it in the cache.
        const bool fetch = row && !fetching.contains(row->sha256) && !inCache(*row);
        if (fetch) {
            fetching.insert(row->sha256);
            ++filesToFetch;
            bytesToFetch += row->bytes;
        }
        plan.push_back({path, row, fetch, file, existing, currentSHA});
    }

    phase.planned(filesToFetch, bytesToFetch);
    std::vector<Change> changes;
    for (const Planned& planned : plan) {
        const std::size_t index = changes.size();
        if (planned.row) {
            const Row& row = *planned.row;
            if (planned.fetch) {
                if (cancelled_()) throw Invalid("Update cancelled.", FailureReason::cancelled);
                if (phase.pastDeadline()) throw phase.timedOut();
                status("Downloading Velmora updates\u2026");
                download(row, phase);
                phase.fetched();
            }
            const Location copy = area("new-", index);
            linkOrCopy(cached(row.sha256), copy);
            staged_[copy.string()] = *regular(copy);
        }
        if (planned.existing) {
            // Recovery reads a backup whole, so it could never put back a larger one.
            if (planned.existing->size > fileLimit) {
                throw Invalid("Update state exceeds its size limit.");
            }
            const Location old = area("old-", index);
            linkOrCopy(planned.file, old);
            if (fileSHA(old) != *planned.currentSHA) {
                throw Invalid("Game file changed while staging an update.");
            }
        }
        changes.push_back(
            {.path = planned.path,
             .oldSHA = planned.currentSHA,
             .newSHA = planned.row ? std::optional(planned.row->sha256) : std::nullopt,
             .mode = static_cast<std::uint16_t>(planned.existing ? planned.existing->permissions()
                                                                 : 0644)});
    }
    return changes;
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
    std::set<std::string> placed;
    for (std::size_t index = 0; index < changes.size(); ++index) {
        const Change& change = changes[index];
        const Location file = target(change.path, change.newSHA.has_value());
        if (digestOf(file) != change.oldSHA) throw Invalid("Game file changed during the update.");
        if (!change.newSHA) {
            removeFile(file);
            continue;
        }
        const Location staged = area("new-", index);
        if (!unchangedSinceStaging(staged) && digestOf(staged) != change.newSHA) {
            throw Invalid("Staged update changed.");
        }
        // Two game files never share one file on disk: the game writing one would change both.
        if (placed.insert(*change.newSHA).second) {
            linkOrCopy(staged, file, change.mode);
        } else {
            copyFile(staged, file, change.mode);
        }
    }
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
