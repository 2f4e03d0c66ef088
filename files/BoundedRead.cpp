/*
 * Reads open files through the swappable call table, either whole into memory or piece by piece
 * through one reused buffer. The first two readers share a helper that moves the file's position;
 * the ranged reader keeps its own offset and uses pread. A failed read throws with its errno, and
 * a result of 0 means the end of the file.
 */
#include "files/BoundedRead.h"

#include <algorithm>
#include <vector>

#include "files/FileError.h"
#include "platform/posix/Interrupted.h"

namespace velmora {

namespace {

constexpr std::size_t firstBuffer = 65'536;

std::size_t readSome(const Descriptor& file, std::uint8_t* buffer, std::size_t size,
                     const Location& path) {
    const ssize_t got =
        retryInterrupted([&] { return fileCalls().read(file.get(), buffer, size); });
    if (got < 0) failFile(FileStep::readFile, path, errno);
    return static_cast<std::size_t>(got);
}

}  // namespace

Bytes readAtMost(const Descriptor& file, std::int64_t limit, const Location& path) {
    // With a limit of 10, up to 11 bytes are read, and a result of 11 bytes tells the caller that
    // the file is too big.
    const std::size_t most = static_cast<std::size_t>(limit) + 1;
    Bytes data;
    std::size_t got = 0;
    while (got < most) {
        if (got == data.size()) {
            // Doubling stops at the cap: with a limit of 100,000 the buffer goes from 0 to 65,536
            // and then to 100,001, not 131,072.
            data.resize(std::min(most, std::max<std::size_t>(2 * got, firstBuffer)));
        }
        const std::size_t chunk = readSome(file, data.data() + got, data.size() - got, path);
        if (chunk == 0) break;
        got += chunk;
    }
    data.resize(got);
    return data;
}

void readChunks(const Descriptor& file, std::size_t chunk, const Location& path,
                const std::function<void(std::span<const std::uint8_t>)>& take) {
    std::vector<std::uint8_t> buffer(chunk);
    while (const std::size_t got = readSome(file, buffer.data(), buffer.size(), path)) {
        // The span points into the buffer that the next read overwrites, so `take` must copy
        // whatever it keeps.
        take(std::span(buffer.data(), got));
    }
}

void readRange(const Descriptor& file, std::int64_t offset, std::int64_t length, std::size_t chunk,
               const Location& path,
               const std::function<void(std::span<const std::uint8_t>)>& take) {
    // A negative length counts as 0 here; cast to an unsigned size it would ask for an enormous
    // buffer.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::int64_t>(
        static_cast<std::int64_t>(chunk), std::max<std::int64_t>(length, 0))));
    while (length > 0) {
        const auto want = static_cast<std::size_t>(
            std::min<std::int64_t>(length, static_cast<std::int64_t>(buffer.size())));
        const ssize_t got = retryInterrupted([&] {
            return fileCalls().pread(file.get(), buffer.data(), want, static_cast<off_t>(offset));
        });
        if (got < 0) failFile(FileStep::readFile, path, errno);
        if (got == 0) return;
        take(std::span(buffer.data(), static_cast<std::size_t>(got)));
        offset += got;
        length -= got;
    }
}

}  // namespace velmora
