/*
 * Converts between text and raw bytes, and flattens a stat result into plain fields that compare
 * directly.
 */
#include "files/Types.h"

namespace velmora {

Bytes toBytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// Borrows the storage of `bytes`, so the view dangles once that vector is destroyed or
// reallocates.
std::string_view asText(const Bytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

FileStatus fileStatus(const struct stat& status) {
    // Seconds are widened before multiplying; 2 s and 5 ns become 2'000'000'005.
    return FileStatus{status.st_mode,
                      status.st_uid,
                      static_cast<std::int64_t>(status.st_size),
                      status.st_dev,
                      status.st_ino,
                      std::int64_t{status.st_mtim.tv_sec} * 1'000'000'000 + status.st_mtim.tv_nsec,
                      std::int64_t{status.st_ctim.tv_sec} * 1'000'000'000 + status.st_ctim.tv_nsec,
                      static_cast<std::int64_t>(status.st_nlink)};
}

}  // namespace velmora
