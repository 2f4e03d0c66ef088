#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "files/FileDigests.h"
#include "files/Links.h"
#include "updater/UpdateInterfaces.h"
#include "updater/UpdateRecords.h"
#include "updater/UpdaterFolders.h"

namespace velmora {

// The release the game folder must hold: the baseline changed by the accepted listing.
struct ExpectedRelease {
    struct File {
        std::string sha256;
        // Where the accepted listing signs it; a baseline file's size is not known.
        std::optional<std::int64_t> bytes;
    };
    std::map<std::string, File> files;
    // The paths the accepted listing removes, in its order; nothing may be there.
    std::vector<std::string> removed;

    // Fails with "Changing update path case is unsupported." for a path that differs from a
    // baseline path only in letter case.
    void requireSameCase(const std::string& path) const;

    // Each baseline path by its lower-case form.
    std::map<std::string, std::string> baselineCase;
};

// The release that `baseline` and `accepted` describe; every file entry is case-tested, the
// removals are not yet.
ExpectedRelease expectedRelease(const std::optional<UpdateListing>& accepted, const Pins& baseline);

// Proves that the game folder holds exactly the baseline release changed by the accepted
// listing: every expected file with its digest, every removed path empty. It only reads. Each file
// is hashed in full, unless `digests` holds it as it is now. The first path that differs is told
// to `log` (when given) as production_update_verification_failed, before its failure is thrown;
// when that path differs in a way that a repair may mend (other content, no file, a folder where a
// file belongs, a removed file present), it is left in `differing` too, when given. `checks`
// hears of the size of the files and of what is read of them, on the calling thread.
void verifyRelease(const std::optional<UpdateListing>& accepted, const Pins& baseline,
                   UpdaterFolders& folders, FileDigests& digests, const TextCallback& log,
                   const CheckObserver& checks, std::optional<std::string>* differing = nullptr);

// The same for a game folder that no state folder holds, as the publisher checks one.
void verifyFolder(const Location& game, const std::optional<UpdateListing>& accepted,
                  const Pins& baseline);

// A path where the game folder is not the expected release.
struct Difference {
    std::string path;
    // What the release has there; nothing where it removes the path.
    std::optional<ExpectedRelease::File> wanted;
    // What is there instead: a regular file as it was found, with its digest, or nothing; or a
    // folder.
    std::optional<InspectedFile> found;
    std::optional<std::string> foundSHA;
    bool folder = false;
};

// The full check: every path where the game folder differs from the expected release, in the
// order of their paths, each inspected once; `checks` hears of it as of a verification. What no
// repair can mend fails as verification fails: a link, another user's entry, a file where a
// folder belongs, an unreadable file.
std::vector<Difference> listDifferences(const ExpectedRelease& expected, UpdaterFolders& folders,
                                        FileDigests& digests, const CheckObserver& checks);

}  // namespace velmora
