#include "updater/Recovery.h"

#include <map>
#include <set>

#include "files/SafeFiles.h"
#include "updater/Admission.h"
#include "updater/Document.h"
#include "updater/Hex.h"
#include "updater/Invalid.h"
#include "updater/Journal.h"

namespace velmora {

namespace {

// Gives a changed game file its old- copy back, once that copy proves to hold `oldSHA`. The backup
// is linked back, not written anew, so that undoing needs no space on the disk: a disk that filled
// up during the update must not keep the old release from being put back. It is copied only where
// the file system takes no link.
void putBack(UpdateContext& context, const Folder& journal, const UpdateChange& change,
             std::size_t index) {
    const auto backup = InspectedFile::at(Place(journal, Journal::area("old-", index)));
    if (!backup) throw Invalid("Interrupted update backup changed.");
    if (backup->status().size > UpdateChannel::fileLimit) {
        throw Invalid("Update state exceeds its size limit.");
    }
    if (backup->sha256(context.digests) != change.oldSHA) {
        throw Invalid("Interrupted update backup changed.");
    }
    context.linkKeepingDigest(*backup, context.folders.gameFile(change.path, true),
                              change.mode & 0777);
}

// Puts back every game file that the journaled changes touched.
void undo(UpdateContext& context, const Folder& journal, const UpdateListing& incoming,
          const UpdateIntent& intent) {
    std::map<std::string, std::string> delivered;
    for (const auto& row : incoming.files) delivered.emplace(row.path, row.sha256);
    const std::set<std::string> removed(incoming.remove.begin(), incoming.remove.end());
    std::set<std::string> seen;

    for (std::size_t index = 0; index < intent.changes.size(); ++index) {
        const UpdateChange& change = intent.changes[index];
        const auto listed = delivered.find(change.path);
        const bool agrees = listed != delivered.end()
                                ? change.newSHA == listed->second
                                : removed.contains(change.path) && !change.newSHA;
        if (!safeUpdatePath(change.path) || !seen.insert(change.path).second || !agrees) {
            throw Invalid("Interrupted update path changed.");
        }

        const Place file = context.folders.gameFile(change.path);
        const auto currentSHA = context.digestAt(file);
        if (currentSHA == change.oldSHA) continue;
        if (currentSHA != change.newSHA) {
            throw Invalid("Interrupted update encountered foreign bytes.");
        }
        if (!change.oldSHA) {
            unlinkFile(file);
            continue;
        }
        putBack(context, journal, change, index);
    }
}

}  // namespace

void recoverTransaction(UpdateContext& context, const std::optional<UpdateListing>& accepted) {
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
    const auto incomingBytes =
        readWhole(Place(*folder, std::string(Journal::incomingName)), UpdateChannel::envelopeLimit);
    if (!incomingBytes) throw Invalid("Interrupted update has no signed intent.");
    const UpdateListing incoming = context.reader.parse(*incomingBytes);
    const UpdateIntent intent = decodeIntent(*intentBytes);

    const auto prior = accepted ? std::optional(sha(accepted->envelope)) : std::nullopt;
    if (intent.incomingEnvelopeSHA != sha(*incomingBytes)) {
        throw Invalid("Interrupted update ownership changed.");
    }
    if (prior != intent.priorEnvelopeSHA && prior != intent.incomingEnvelopeSHA) {
        throw Invalid("Interrupted update ownership changed.");
    }
    if (prior != intent.incomingEnvelopeSHA) {
        admissible(incoming, accepted);
        undo(context, *folder, incoming, intent);
    }
    context.verify(accepted);
    journal.discard();
}

}  // namespace velmora
