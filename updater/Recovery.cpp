/*
 * Closes an update that stopped partway, by looking at which journal files exist and which
 * envelope is accepted. recoverTransaction hands a repair's intent to finishRepair; for an update
 * it ties intent, envelope and accepted listing together by digest, then either undoes the changes
 * or goes straight to verifying. undo supplies the rules, closeChanges walks the changes under
 * them, and putCopyInPlace restores a single file. The journal is discarded last, so a failure
 * before that leaves it for another attempt.
 */
#include "updater/Recovery.h"

#include <map>
#include <set>

#include "files/SafeFiles.h"
#include "updater/Admission.h"
#include "updater/Document.h"
#include "updater/Hex.h"
#include "updater/Invalid.h"
#include "updater/Journal.h"
#include "updater/RepairRecovery.h"

namespace velmora {

namespace {

// The journal's refusals of a file it can bring to neither release.
constexpr const char* backupChanged = "Interrupted update backup changed.";
// closeChanges recognises this and backupChanged by their text, so a refusal worded differently
// leaves differingPath unset.
constexpr const char* foreignBytes = "Interrupted update encountered foreign bytes.";

}  // namespace

void putCopyInPlace(UpdateContext& context, const Folder& journal, const UpdateChange& change,
                    std::string_view area, std::size_t index, const std::string& digest) {
    const auto copy = InspectedFile::at(Place(journal, Journal::area(area, index)));
    if (!copy) throw Invalid(backupChanged);
    // Checked before hashing, so an oversized copy is refused without being read.
    if (copy->status().size > UpdateChannel::fileLimit) {
        throw Invalid("Update state exceeds its size limit.");
    }
    if (copy->sha256(context.digests) != digest) throw Invalid(backupChanged);
    // Links the same inspected file that was just hashed. The mask keeps the permission bits
    // alone: 0100755 becomes 0755.
    context.linkKeepingDigest(*copy, context.folders.gameFile(change.path, true),
                              change.mode & 0777);
}

void closeChanges(UpdateContext& context, const UpdateIntent& intent,
                  const std::function<bool(const UpdateChange&)>& agrees,
                  const std::function<void(const UpdateChange&, std::size_t index)>& close) {
    std::set<std::string> seen;
    for (std::size_t index = 0; index < intent.changes.size(); ++index) {
        const UpdateChange& change = intent.changes[index];
        // The checks run change by change, so when a later one is refused, or repeats a path, the
        // earlier ones are already closed.
        if (!safeUpdatePath(change.path) || !seen.insert(change.path).second || !agrees(change)) {
            throw Invalid("Interrupted update path changed.");
        }
        try {
            close(change, index);
        } catch (const Invalid& refusal) {
            // The journal brings this file to neither release; a repair may.
            if (refusal.errorDescription == backupChanged ||
                refusal.errorDescription == foreignBytes) {
                context.differingPath = change.path;
            }
            throw;
        }
    }
}

namespace {

// Puts back every game file that the journaled changes touched, from its old- copy.
void undo(UpdateContext& context, const Folder& journal, const UpdateListing& incoming,
          const UpdateIntent& intent) {
    std::map<std::string, std::string> delivered;
    for (const auto& row : incoming.files) delivered.emplace(row.path, row.sha256);
    const std::set<std::string> removed(incoming.remove.begin(), incoming.remove.end());
    // A delivered path must carry the digest the signed listing gives it; any other path must be
    // listed for removal and have no new digest.
    const auto agrees = [&](const UpdateChange& change) {
        const auto listed = delivered.find(change.path);
        return listed != delivered.end() ? change.newSHA == listed->second
                                         : removed.contains(change.path) && !change.newSHA;
    };
    closeChanges(context, intent, agrees, [&](const UpdateChange& change, std::size_t index) {
        const Place file = context.folders.gameFile(change.path);
        // With old A and new B: A is left alone, so a repeated undo passes over files already
        // restored; B is replaced by the copy of A; C is refused. For an added file, old is empty:
        // B is unlinked, and absence already counts as undone.
        const auto currentSHA = context.digestAt(file);
        if (currentSHA == change.oldSHA) return;
        if (currentSHA != change.newSHA) throw Invalid(foreignBytes);
        if (!change.oldSHA) {
            unlinkFile(file);
            return;
        }
        putCopyInPlace(context, journal, change, "old-", index, *change.oldSHA);
    });
}

// The intent, when it is a repair's; an intent that does not decode is an update's, whose
// reading fails in its turn, after its envelope's.
std::optional<UpdateIntent> repairIntent(const Bytes& intentBytes) {
    try {
        auto intent = decodeIntent(intentBytes);
        if (intent.repair) return intent;
    } catch (const Error&) {
    }
    return std::nullopt;
}

}  // namespace

void recoverTransaction(UpdateContext& context, const std::optional<UpdateListing>& accepted) {
    // Clears what an earlier recovery may have left in the same context.
    context.differingPath.reset();
    const Journal journal(context.folders.root());
    const auto folder = journal.open();
    if (!folder) return;
    const auto intentBytes =
        readWhole(Place(*folder, std::string(Journal::intentName)), UpdateChannel::journalLimit);
    if (!intentBytes) {
        // The transaction never reached its commit point: no game file was changed.
        journal.discard();
        return;
    }
    if (const auto repair = repairIntent(*intentBytes)) {
        finishRepair(context, *folder, accepted, *repair);
        return;
    }
    const auto incomingBytes =
        readWhole(Place(*folder, std::string(Journal::incomingName)), UpdateChannel::envelopeLimit);
    if (!incomingBytes) throw Invalid("Interrupted update has no signed intent.");
    const UpdateListing incoming = context.reader.parse(*incomingBytes);
    const UpdateIntent intent = decodeIntent(*intentBytes);

    // Empty when no listing is accepted, which matches an intent that records no prior envelope.
    const auto prior = accepted ? std::optional(sha(accepted->envelope)) : std::nullopt;
    if (intent.incomingEnvelopeSHA != sha(*incomingBytes)) {
        throw Invalid("Interrupted update ownership changed.");
    }
    // With prior P and incoming N, accepted P leads to the undo and accepted N skips it; any other
    // state is refused before a game file is touched.
    if (prior != intent.priorEnvelopeSHA && prior != intent.incomingEnvelopeSHA) {
        throw Invalid("Interrupted update ownership changed.");
    }
    if (prior != intent.incomingEnvelopeSHA) {
        admissible(incoming, accepted);
        undo(context, *folder, incoming, intent);
    }
    // Throws while the journal still exists, so the old- copies outlive a failed verification.
    context.verify(accepted);
    journal.discard();
}

}  // namespace velmora
