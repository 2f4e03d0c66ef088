#pragma once

#include "files/FileDigests.h"
#include "files/Links.h"
#include "updater/EnvelopeReader.h"
#include "updater/UpdateInterfaces.h"
#include "updater/UpdaterFolders.h"

namespace velmora {

// What the steps of one operation of the update client work with: the folders it holds, the
// digests of what this updater read, the trust anchor, the baseline release, and the launch log
// (which may be empty).
struct UpdateContext {
    UpdaterFolders& folders;
    FileDigests& digests;
    const EnvelopeReader& reader;
    const Pins& baseline;
    TextCallback log;
    CheckObserver checks;
    // The path at which the last check of the installed files that failed found them differing
    // in a way that a repair may mend, or whose interrupted change could not be closed; nothing
    // when that check failed otherwise. Each check clears it first.
    std::optional<std::string> differingPath = {};

    // The digest of a game file at `place` through the digests; absent when nothing is there.
    std::optional<std::string> digestAt(const Place& place);
    // linkOrCopyTo of `from`, keeping its digest for the file under its new name, which a link
    // gives a new change time.
    void linkKeepingDigest(const InspectedFile& from, const Place& to,
                           std::optional<std::uint16_t> mode, NameSync sync = NameSync::now);
    void verify(const std::optional<UpdateListing>& release);
};

}  // namespace velmora
