#include "files/BoundedRead.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

#include "files/FileCalls.h"

namespace velmora {

namespace {
constexpr std::size_t chunkSize = 65'536;
}  // namespace

Bytes readAtMost(const Location& file, std::int64_t limit) {
    int fd = fileCalls().openat(AT_FDCWD, file.c_str(),
                                O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0);
    if (fd < 0) throw FileError("opened", file, errno);
    const std::size_t most = static_cast<std::size_t>(limit) + 1;
    Bytes data;
    std::size_t got = 0;
    while (got < most) {
        // Grown as the file delivers, so a small file never costs the whole limit.
        if (got == data.size())
            data.resize(std::min(most, std::max<std::size_t>(2 * got, chunkSize)));
        ssize_t chunk = fileCalls().read(fd, data.data() + got, data.size() - got);
        if (chunk < 0 && errno == EINTR) continue;
        if (chunk < 0) {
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
