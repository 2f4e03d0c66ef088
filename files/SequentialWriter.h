#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <utility>

#include "files/Types.h"

namespace velmora {

// Writes a new file's content in order through an open descriptor, and has the disk start on what
// has arrived while the rest is still coming, so that the flush at the end waits for little.
class SequentialWriter {
  public:
    // `written` bytes are there already; failures name `location`.
    SequentialWriter(Location location, off_t written = 0)
        : location_(std::move(location)), written_(written), handedToDisk_(written) {}

    void write(int fd, std::span<const std::uint8_t> data);
    // Has the disk start on what it was not handed yet, without waiting for it.
    void handOver(int fd);
    off_t written() const { return written_; }

  private:
    Location location_;
    off_t written_;
    off_t handedToDisk_;
};

}  // namespace velmora
