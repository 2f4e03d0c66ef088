// Closing a transaction that an earlier run left open: finish the clean-up of one that was
// already accepted, or put back every game file of one that was not. Never forward.
#include <map>
#include <set>

#include "files/Links.h"
#include "updater/PathPrimitives.h"
#include "updater/ProductionGameUpdater.h"

namespace velmora {

void ProductionGameUpdater::undo(const Listing& incoming, const Intent& intent) const {
    std::map<std::string, std::string> delivered;
    for (const auto& row : incoming.files) delivered.emplace(row.path, row.sha256);
    const std::set<std::string> removed(incoming.remove.begin(), incoming.remove.end());
    std::set<std::string> seen;

    for (std::size_t index = 0; index < intent.changes.size(); ++index) {
        const Change& change = intent.changes[index];
        const auto listed = delivered.find(change.path);
        const bool agrees = listed != delivered.end()
                                ? change.newSHA == listed->second
                                : removed.contains(change.path) && !change.newSHA;
        if (!safe(change.path) || !seen.insert(change.path).second || !agrees) {
            throw Invalid("Interrupted update path changed.");
        }

        const Location file = target(change.path);
        const auto currentSHA = digestOf(file);
        if (currentSHA == change.oldSHA) continue;
        if (currentSHA != change.newSHA) {
            throw Invalid("Interrupted update encountered foreign bytes.");
        }
        if (!change.oldSHA) {
            removeFile(file);
            continue;
        }
        putBack(change, *change.oldSHA, index);
    }
}

void ProductionGameUpdater::putBack(const Change& change, const std::string& oldSHA,
                                    std::size_t index) const {
    // The backup is linked back, not written anew, so that undoing needs no space on the disk: a
    // disk that filled up during the update must not keep the old release from being put back.
    // It is copied only where the file system takes no link.
    const auto backup = InspectedFile::at(placeOf(area("old-", index)));
    if (!backup) throw Invalid("Interrupted update backup changed.");
    if (backup->status().size > fileLimit) throw Invalid("Update state exceeds its size limit.");
    if (backup->sha256(digests_) != oldSHA) throw Invalid("Interrupted update backup changed.");
    linkKeepingDigest(*backup, target(change.path, true), change.mode & 0777);
}

void ProductionGameUpdater::recover(const std::optional<Listing>& accepted,
                                    const Pins& baseline) const {
    if (!directory(transaction())) return;
    const auto intentBytes = read(transaction() / "intent.json", journalLimit);
    if (!intentBytes) {
        // The transaction never reached its commit point: no game file was changed.
        discardTransaction();
        return;
    }
    const auto incomingBytes = read(transaction() / "incoming.json", envelopeLimit);
    if (!incomingBytes) throw Invalid("Interrupted update has no signed intent.");
    const Listing incoming = parse(*incomingBytes);
    const Intent intent = decode(*intentBytes);

    const auto prior = accepted ? std::optional(sha(accepted->envelope)) : std::nullopt;
    if (intent.incomingEnvelopeSHA != sha(*incomingBytes)) {
        throw Invalid("Interrupted update ownership changed.");
    }
    if (prior != intent.priorEnvelopeSHA && prior != intent.incomingEnvelopeSHA) {
        throw Invalid("Interrupted update ownership changed.");
    }
    if (prior != intent.incomingEnvelopeSHA) {
        admissible(incoming, accepted);
        undo(incoming, intent);
    }
    verify(accepted, baseline);
    discardTransaction();
}

}  // namespace velmora
