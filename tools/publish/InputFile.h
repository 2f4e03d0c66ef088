#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <span>

#include "files/Descriptor.h"
#include "platform/posix/Interrupted.h"

namespace velmora::publish {

// A file opened for reading, closed at the end of its scope.
class InputFile {
  public:
    // What to do when the path names a link: the operator's own inputs may be links, while the
    // files of a release and of an output folder may not.
    enum class Links { follow, refuse };

    InputFile(const std::filesystem::path& path, Links links);

    bool opened() const { return fd_.valid(); }
    int openError() const { return openError_; }
    int fd() const { return fd_.get(); }

    // Reads to the end, or until `piece` answers false; answers 0, or the errno of a failed read.
    template <typename Piece>
    int readPieces(Piece&& piece) const {
        std::uint8_t chunk[1 << 16];
        for (;;) {
            const ssize_t got =
                retryInterrupted([&] { return ::read(fd_.get(), chunk, sizeof chunk); });
            if (got < 0) return errno;
            if (got == 0 ||
                !piece(std::span<const std::uint8_t>(chunk, static_cast<std::size_t>(got))))
                return 0;
        }
    }

  private:
    Descriptor fd_;
    int openError_ = 0;
};

}  // namespace velmora::publish
