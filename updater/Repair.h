#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "updater/Downloader.h"
#include "updater/UpdateContext.h"
#include "updater/Verification.h"

namespace velmora {

// Brings a game folder that differs from the accepted release back to it, when the player asks:
// the launch's check only reads, and nothing is repaired unless this runs. It is a transaction from
// the damaged state to the expected one through the installation's own steps: a full check lists
// every path that differs, the release's file of each is fetched by its digest (a delta from the
// damaged file where the server has an index), staged and committed in the journal, folders the
// repair must clear go, the changes are applied, and the whole folder is verified. An interrupted
// repair is finished by the next start's recovery, since its intent names only files that the
// baseline and the accepted listing vouch for.
class Repair {
  public:
    Repair(UpdateContext& context, const Downloader& downloader, Cancelled cancelled)
        : context_(context), downloader_(downloader), cancelled_(std::move(cancelled)) {}

    // Repairs the game folder and answers the version it verified. The status is told "Repairing
    // N game files…" once the paths are known; the log gets repair_started, one repair_file per
    // path and repair_done.
    std::int64_t run(const std::optional<UpdateListing>& accepted, const TextCallback& status);

  private:
    UpdateContext& context_;
    const Downloader& downloader_;
    Cancelled cancelled_;
};

// The text of a repair of `paths` game files.
std::string repairingText(std::size_t paths);

// Removes the folder at `place`, where a game file belongs or the accepted listing removes the
// path, durably; only an empty one, as nothing of the player's may be lost: a folder that holds
// anything fails with a message that names `path`. Nothing when no folder is there.
void clearFolderAt(const Place& place, const std::string& path);

// Ends a repair in the updater's folder `root`: the journal goes, and so do the download cache's
// entries of the release's contents, which this or an earlier attempt fetched and no update
// needs, as they are installed.
void closeRepair(const Folder& root, const ExpectedRelease& release);

}  // namespace velmora
