#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "files/Types.h"
#include "platform/Error.h"
#include "updater/Chunking.h"

namespace velmora {

// The chunks of one published file, stored beside it as files/<sha256>.chunks. It is not signed:
// a reader trusts nothing in it beyond its shape, and every byte it leads to is checked against
// the signed digest before use.
//
// Layout, integers little-endian:
//   header  magic "VLMCHUNK" | version u32 | chunk count u32 | file size u64 | file SHA-256 (32)
//   record  offset u64 | length u32 | SHA-256 (32), one per chunk, in file order, nothing after
struct ChunkIndex {
    std::int64_t fileBytes = 0;
    std::string fileSha256;
    std::vector<Chunk> chunks;
    bool operator==(const ChunkIndex&) const = default;

    static constexpr std::uint32_t version = 1;
    static constexpr std::size_t headerBytes = 56;
    static constexpr std::size_t recordBytes = 44;
    // Smaller files have no index: they are fetched whole.
    static constexpr std::int64_t smallestIndexedFile = 1'048'576;

    // The name of the index of the file stored as files/<sha256>.
    static std::string fileName(const std::string& sha256) { return sha256 + ".chunks"; }
    // The most a reader accepts for a file of `fileBytes`: 1/256 of it plus 64 KiB, which every
    // index of the chunk rule fits.
    static std::int64_t sizeLimit(std::int64_t fileBytes) { return fileBytes / 256 + 65'536; }
    static std::int64_t encodedBytes(std::size_t chunkCount) {
        return static_cast<std::int64_t>(headerBytes + chunkCount * recordBytes);
    }

    // Why an index was refused, in words for the log and the publisher's verify.
    class Refused : public PlatformError {
      public:
        explicit Refused(const std::string& reason);
        // The reason alone, without the words that say it is an index's.
        const std::string& reason() const { return reason_; }

      private:
        std::string reason_;
    };
};

Bytes writeChunkIndex(const ChunkIndex& index);

// The index of the file whose signed size and digest are `fileBytes` and `fileSha256`, or
// ChunkIndex::Refused: anything past the size limit, another magic or version, another file, a
// count that the bytes or the file's size cannot hold, a chunk that does not start where the one
// before it ends, is empty, or breaks the chunk rule's bounds, chunks that do not add up to the
// file, and any byte after the last record.
ChunkIndex readChunkIndex(std::span<const std::uint8_t> data, std::int64_t fileBytes,
                          const std::string& fileSha256);

}  // namespace velmora
