#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "files/Types.h"
#include "updater/ChunkIndex.h"

namespace velmora {

// The finer chunks inside one chunk of the chunk rule, for the edges of what an edit changed: a
// delta fetches whole chunks only where nothing of them is left, and the finer chunks it lacks at
// either end of each run of changed chunks. A gear hash as the chunk rule's, started afresh at each
// chunk: no cut before `minimum`, one where its 11 high bits are zero after, one at `maximum` at
// the latest, so that they come out near 4 KiB and an edit moves only the cuts near it.
struct FinerRule {
    static constexpr std::int64_t minimum = 2 * 1024;
    static constexpr std::int64_t maximum = 16 * 1024;
    // Bytes of a finer chunk's digest kept in its index: the first half of its SHA-256. Nothing in
    // the index is trusted; the finished file is held to its signed digest.
    static constexpr std::size_t digestBytes = 16;
};

// The finer chunks of one chunk's bytes, which lie at `offset` in their file, with the first half
// of each one's SHA-256 as 32 hexadecimal digits.
std::vector<Chunk> finerChunksOf(std::span<const std::uint8_t> chunk, std::int64_t offset);

// The finer chunks of a file, stored beside it as files/<sha256>.finer, in slots of a size that
// the chunk index alone gives, so that a launcher asks for the slots of the chunks it wants by
// range, and the index's own size is known before its first byte. Unsigned, trusted in nothing.
//
// Layout, integers little-endian:
//   header  magic "VLMFINER" | version u32 | chunk count u32 | file size u64 | file SHA-256 (32)
//   slots   for each chunk of the index, in file order, slotsOf(its length) slots of
//           length u16 | digest (16): its finer chunks in order, then empty slots of zeros
struct FinerIndex {
    static constexpr std::uint32_t version = 1;
    static constexpr std::int64_t headerBytes = 56;
    static constexpr std::int64_t slotBytes = 18;

    static std::string fileName(const std::string& sha256) { return sha256 + ".finer"; }
    // The most finer chunks a chunk of `length` bytes can have.
    static std::int64_t slotsOf(std::int64_t length) {
        return length / (FinerRule::minimum + 1) + 1;
    }
    // Where the slots of chunk `number` of `index` begin, and the size of the whole file.
    static std::int64_t slotsAt(const ChunkIndex& index, std::size_t number);
    static std::int64_t encodedBytes(const ChunkIndex& index) {
        return slotsAt(index, index.chunks.size());
    }
};

// The slots of chunks `first` to `last` of an index: the bytes `from` to `to` of its finer index.
struct SlotRun {
    std::size_t first = 0;
    std::size_t last = 0;
    std::int64_t from = 0;
    std::int64_t to = 0;
};
// The slots of the chunks numbered `numbers` (in file order), adjacent chunks' as one run.
std::vector<SlotRun> slotRuns(const ChunkIndex& index, const std::vector<std::size_t>& numbers);

// The finer index of a file, from its chunk index and the finer chunks of each of its chunks.
Bytes writeFinerIndex(const ChunkIndex& index, const std::vector<std::vector<Chunk>>& finer);

// The header of a finer index, checked against the chunk index of the same file; refused as an
// index is (ChunkIndex::Refused).
void readFinerHeader(std::span<const std::uint8_t> data, const ChunkIndex& index);

// The finer chunks of chunk `number` of `index` from its slots, or ChunkIndex::Refused: finer
// chunks that do not add up to the chunk or break the rule's bounds, a byte other than zero after
// the last of them.
std::vector<Chunk> readFinerSlots(std::span<const std::uint8_t> slots, const ChunkIndex& index,
                                  std::size_t number);

}  // namespace velmora
