// An atomic write that never reached its rename (a crash, a power loss, a killed launcher) leaves
// its staging file behind, up to the size of a whole game file, and nothing else would ever remove
// it. Such a file is never part of any state the journal relies on, so it is simply dropped.
#include "updater/Leftovers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "files/FolderListing.h"
#include "files/SafeFiles.h"
#include "platform/LogText.h"
#include "updater/DownloadCache.h"
#include "updater/Journal.h"

namespace velmora {

namespace {

bool isUpperHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

void tellKept(UpdateContext& context, const Location& where, const Error& why) {
    if (context.log) {
        context.log("production_update_leftover_kept path=" + logQuoted(where.string()) +
                    " detail=" + logQuoted(why.text()));
    }
}

// The staging files directly in `folder`. A link or another user's file under a staging name is
// not one of ours: it stays.
void sweepFolder(UpdateContext& context, const Folder& folder) {
    std::vector<std::string> names;
    try {
        names = listFolder(folder);
    } catch (const Error& failure) {
        tellKept(context, folder.location(), failure);
        return;
    }
    for (const auto& name : names) {
        if (!isStagingName(name)) continue;
        struct stat status {};
        const bool ours = fileCalls().fstatat(folder.descriptor(), name.c_str(), &status,
                                              AT_SYMLINK_NOFOLLOW) == 0 &&
                          S_ISREG(status.st_mode) && status.st_uid == ::geteuid();
        if (!ours) continue;
        try {
            unlinkFile(Place(folder, name));
        } catch (const Error& failure) {
            tellKept(context, folder.location() / name, failure);
        }
    }
}

// The folder `name` of the updater's folder, when it is one that can be held.
std::optional<Folder> updaterFolder(UpdateContext& context, std::string_view name) {
    const Place place(context.folders.root(), std::string(name));
    try {
        if (isFolder(place)) return place.openAsFolder();
    } catch (const Error& failure) {
        tellKept(context, place.location(), failure);
    }
    return std::nullopt;
}

}  // namespace

bool isStagingName(std::string_view name) {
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

void sweepLeftovers(UpdateContext& context, const std::vector<const UpdateListing*>& listings) {
    sweepFolder(context, context.folders.root());
    for (const auto name : {Journal::folderName, DownloadCache::folderName}) {
        if (const auto folder = updaterFolder(context, name)) sweepFolder(context, *folder);
    }
    std::set<Location> parents;
    for (const auto& [path, digest] : context.baseline)
        parents.insert(Location(path).parent_path());
    for (const UpdateListing* listing : listings) {
        for (const auto& path : listing->paths()) parents.insert(Location(path).parent_path());
    }
    for (const Location& parent : parents) {
        try {
            if (const auto folder = context.folders.game().folder(parent)) {
                sweepFolder(context, *folder);
            }
        } catch (const Error& failure) {
            tellKept(context, context.folders.game().root().location() / parent, failure);
        }
    }
}

}  // namespace velmora
