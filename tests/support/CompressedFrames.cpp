/*
 * Compresses a buffer in one call into worst-case space, then trims the result to the size
 * written; zstd errors are thrown.
 */
#include "tests/support/CompressedFrames.h"

#include <zstd.h>

#include <stdexcept>

namespace velmora::test {

Bytes zstdFrame(const Bytes& data) {
    Bytes frame(ZSTD_compressBound(data.size()));
    const std::size_t size = ZSTD_compress(frame.data(), frame.size(), data.data(), data.size(), 3);
    if (ZSTD_isError(size)) throw std::runtime_error(ZSTD_getErrorName(size));
    frame.resize(size);
    return frame;
}

}  // namespace velmora::test
