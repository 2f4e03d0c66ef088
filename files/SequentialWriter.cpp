/*
 * Each piece is written out in full, however many calls that takes, and the running total then
 * decides whether the disk is told to start on the bytes gathered since the last hand-over.
 */
#include "files/SequentialWriter.h"

#include <cerrno>

#include "files/FileCalls.h"
#include "files/FileError.h"
#include "platform/posix/Interrupted.h"

namespace velmora {

namespace {
constexpr off_t writebackStep = 8 << 20;
}  // namespace

void SequentialWriter::write(int fd, std::span<const std::uint8_t> data) {
    while (!data.empty()) {
        const ssize_t wrote =
            retryInterrupted([&] { return fileCalls().write(fd, data.data(), data.size()); });
        // A write that takes nothing sets no errno, so EIO stands in; going on would loop forever.
        if (wrote <= 0) failFile(FileStep::writeFile, location_, wrote < 0 ? errno : EIO);
        data = data.subspan(static_cast<std::size_t>(wrote));
        written_ += wrote;
    }
    // Tested once a call, after the whole piece: a single 20 MiB piece goes over as one range.
    if (written_ - handedToDisk_ >= writebackStep) handOver(fd);
}

void SequentialWriter::handOver(int fd) {
    // Whether the hint is taken changes nothing else.
    if (written_ > handedToDisk_) {
        fileCalls().startWriteback(fd, handedToDisk_, written_ - handedToDisk_);
    }
    handedToDisk_ = written_;
}

}  // namespace velmora
