#pragma once

#include <optional>

#include "files/FileDigests.h"
#include "updater/UpdateInterfaces.h"
#include "updater/UpdateRecords.h"
#include "updater/UpdaterFolders.h"

namespace velmora {

// Proves that the game folder holds exactly the baseline release changed by the accepted
// listing: every expected file with its digest, every removed path empty. It only reads. Each file
// is hashed in full, unless `digests` holds it as it is now. The first path that differs is told
// to `log` (when given) as production_update_verification_failed, before its failure is thrown.
// `checks` hears of the size of the files and of what is read of them, on the calling thread.
void verifyRelease(const std::optional<UpdateListing>& accepted, const Pins& baseline,
                   UpdaterFolders& folders, FileDigests& digests, const TextCallback& log,
                   const CheckObserver& checks);

// The same for a game folder that no state folder holds, as the publisher checks one.
void verifyFolder(const Location& game, const std::optional<UpdateListing>& accepted,
                  const Pins& baseline);

}  // namespace velmora
