/*
 * Creates, takes back and syncs folders for a run. createFolders answers only the folders this run
 * made, and that list is what removeCreated expects, so a failure halfway or an abandoned run
 * removes no folder that was there before.
 */
#include "tools/publish/Folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "tools/publish/Command.h"
#include "tools/publish/TestHooks.h"

namespace velmora::publish {

namespace fs = std::filesystem;

std::vector<fs::path> createFolders(const fs::path& folder) {
    std::vector<fs::path> absent;
    // Climbs to the nearest existing parent, putting each missing folder in front: with only /srv
    // present, /srv/out/files gives /srv/out, then /srv/out/files, the order mkdir needs.
    for (fs::path at = fs::absolute(folder).lexically_normal();
         !at.empty() && !fs::exists(fs::symlink_status(at)); at = at.parent_path()) {
        absent.insert(absent.begin(), at);
    }
    std::vector<fs::path> created;
    for (const auto& at : absent) {
        if (::mkdir(at.c_str(), 0755) != 0) {
            // Another run made it in between: it is that run's to take back.
            if (errno == EEXIST) continue;
            // Saved first, since the removal below may overwrite errno.
            const int error = errno;
            removeCreated(created);
            refuseFile("create", at, error);
        }
        created.push_back(at);
        // mkdir cuts its mode by the umask: under 077 the folder would stay 0700 without this.
        if (::chmod(at.c_str(), 0755) != 0) {
            const int error = errno;
            removeCreated(created);
            refuseFile("create", at, error);
        }
    }
    return created;
}

void removeCreated(const std::vector<fs::path>& created) {
    for (auto it = created.rbegin(); it != created.rend(); ++it) {
        std::error_code ignored;
        // Removes a folder only when it is empty; a failure leaves it in place.
        fs::remove(*it, ignored);
    }
}

void syncFolder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) refuseFile("open", folder, errno);
    const int synced = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    if (synced != 0) refuseFile("sync", folder, error);
    testHooks::durableStep();
}

}  // namespace velmora::publish
