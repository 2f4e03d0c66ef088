/*
 * Carries an interrupted repair forward from its journalled intent: the intent is first matched to
 * the accepted listing and its changes to the expected release, then each path is settled by the
 * digest found on disk.
 */
#include "updater/RepairRecovery.h"

#include <set>

#include "files/SafeFiles.h"
#include "updater/Hex.h"
#include "updater/Invalid.h"
#include "updater/Recovery.h"
#include "updater/Repair.h"
#include "updater/Verification.h"

namespace velmora {

void finishRepair(UpdateContext& context, const Folder& journal,
                  const std::optional<UpdateListing>& accepted, const UpdateIntent& intent) {
    // With no accepted listing, the intent must hold no prior digest either.
    const auto prior = accepted ? std::optional(sha(accepted->envelope)) : std::nullopt;
    if (prior != intent.priorEnvelopeSHA) throw Invalid("Interrupted update ownership changed.");
    const ExpectedRelease expected = expectedRelease(accepted, context.baseline);
    const std::set<std::string> removed(expected.removed.begin(), expected.removed.end());
    // An expected file needs its own digest, a removed path needs none, and a path in neither set
    // disagrees.
    const auto agrees = [&](const UpdateChange& change) {
        const auto file = expected.files.find(change.path);
        return file != expected.files.end() ? change.newSHA == file->second.sha256
                                            : removed.contains(change.path) && !change.newSHA;
    };
    closeChanges(context, intent, agrees, [&](const UpdateChange& change, std::size_t index) {
        const Place file = context.folders.gameFile(change.path);
        // No folder belongs at any path a repair changes.
        clearFolderAt(file, change.path);
        const auto currentSHA = context.digestAt(file);
        // Tested before oldSHA, so a path changed before the interruption counts as done and
        // recovery can be repeated.
        if (currentSHA == change.newSHA) return;
        if (currentSHA != change.oldSHA) {
            throw Invalid("Interrupted update encountered foreign bytes.");
        }
        if (!change.newSHA) {
            unlinkFile(file);
            return;
        }
        putCopyInPlace(context, journal, change, "new-", index, *change.newSHA);
    });
    // The journal goes only after this passes.
    context.verify(accepted);
    closeRepair(context.folders.root(), expected);
}

}  // namespace velmora
