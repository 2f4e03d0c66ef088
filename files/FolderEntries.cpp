/*
 * Lists a held folder through a descriptor of its own, opened on "." beneath the caller's, and
 * reports failure through `ok` and errno.
 */
#include "files/FolderEntries.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string_view>

namespace velmora {

std::vector<std::string> folderEntries(int folder, bool& ok) {
    std::vector<std::string> names;
    ok = false;
    // The stream owns its own descriptor, so the caller's stays open.
    const int own = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0) return names;
    struct Closes {
        void operator()(DIR* stream) const { ::closedir(stream); }
    };
    std::unique_ptr<DIR, Closes> stream(::fdopendir(own));
    if (!stream) {
        // close may overwrite errno, so the reason fdopendir failed is kept across it.
        const int error = errno;
        ::close(own);
        errno = error;
        return names;
    }
    // readdir returns null at the end and on an error alike, but sets errno only for the error.
    errno = 0;
    while (const dirent* entry = ::readdir(stream.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ok = errno == 0;
    return names;
}

}  // namespace velmora
