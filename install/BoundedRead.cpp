/*
 * Reads a file into memory but stops one byte past the caller's limit, so an oversized file is
 * noticed without being read whole.
 */
#include "install/BoundedRead.h"

#include <fcntl.h>

#include <cerrno>

#include "install/FileCalls.h"

namespace velmora {

Bytes readAtMost(const Location& file, std::int64_t limit) {
    int fd = fileCalls().open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0);
    if (fd < 0) throw FileError("opened", file, errno);
    // With a limit of 100, a 100-byte file returns 100 bytes and a 5000-byte file returns 101.
    Bytes data(static_cast<std::size_t>(limit) + 1);
    std::size_t got = 0;
    while (got < data.size()) {
        ssize_t chunk = fileCalls().read(fd, data.data() + got, data.size() - got);
        if (chunk < 0 && errno == EINTR) continue;
        if (chunk < 0) {
            // Saved first, because close may overwrite errno.
            int error = errno;
            fileCalls().close(fd);
            throw FileError("read", file, error);
        }
        if (chunk == 0) break;
        got += static_cast<std::size_t>(chunk);
    }
    fileCalls().close(fd);
    data.resize(got);
    return data;
}

}  // namespace velmora
