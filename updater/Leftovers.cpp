// An atomic write that never reached its rename (a crash, a power loss, a killed launcher) leaves
// its staging file behind, up to the size of a whole game file, and nothing else would ever remove
// it. Such a file is never part of any state the journal relies on, so it is simply dropped.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/FolderListing.h"
#include "updater/PathPrimitives.h"
#include "updater/ProductionGameUpdater.h"

namespace velmora {

namespace {

bool isUpperHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// Every staging file in the tree of `folder`. A link is never followed into, and a link or another
// user's file under a staging name is not one of ours: it stays, and it is not the cleanup's to
// refuse either.
void removeStagingFiles(const Folder& folder) {
    for (const auto& name : listFolder(folder)) {
        struct stat status {};
        const int looked =
            fileCalls().fstatat(folder.descriptor(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW);
        if (looked != 0) continue;
        if (S_ISDIR(status.st_mode)) {
            removeStagingFiles(Folder::open(folder, name));
        } else if (S_ISREG(status.st_mode) && status.st_uid == ::geteuid() &&
                   ProductionGameUpdater::isStagingName(name)) {
            unlinkFile(Place(folder, name));
        }
    }
}

}  // namespace

bool ProductionGameUpdater::isStagingName(std::string_view name) {
    // The prefix and an upper-case version 4 UUID, exactly as the atomic write makes them.
    constexpr std::string_view prefix = stagingPrefix;
    constexpr std::string_view shape = "XXXXXXXX-XXXX-4XXX-VXXX-XXXXXXXXXXXX";
    if (!name.starts_with(prefix) || name.size() != prefix.size() + shape.size()) return false;
    name.remove_prefix(prefix.size());
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const char c = name[i];
        const bool fits = shape[i] == 'X'   ? isUpperHex(c)
                          : shape[i] == 'V' ? (c == '8' || c == '9' || c == 'A' || c == 'B')
                                            : c == shape[i];
        if (!fits) return false;
    }
    return true;
}

void ProductionGameUpdater::removeLeftovers() const {
    for (const Location& top : {game_, root_}) removeStagingFiles(placeOf(top).openAsFolder());
}

}  // namespace velmora
