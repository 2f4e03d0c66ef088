#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "files/Descriptor.h"
#include "files/Types.h"

namespace velmora {

// Reads an open file from where it stands, up to `limit` + 1 bytes, so that a caller sees a file
// that grew past its limit; memory grows only as the file delivers. Read failures are FileErrors
// naming `path`.
Bytes readAtMost(const Descriptor& file, std::int64_t limit, const Location& path);

// Hands an open file's content, to its end, to `take` in pieces of at most `chunk` bytes.
void readChunks(const Descriptor& file, std::size_t chunk, const Location& path,
                const std::function<void(std::span<const std::uint8_t>)>& take);

// Hands the `length` bytes of an open file from `offset` to `take` in pieces of at most `chunk`
// bytes, leaving the file's position alone; fewer where the file ends sooner.
void readRange(const Descriptor& file, std::int64_t offset, std::int64_t length, std::size_t chunk,
               const Location& path,
               const std::function<void(std::span<const std::uint8_t>)>& take);

}  // namespace velmora
