#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "files/Sha256.h"

namespace velmora {

// One content-defined piece of a file.
struct Chunk {
    std::int64_t offset = 0;
    std::int64_t length = 0;
    // SHA-256 of the piece, 64 lowercase hexadecimal digits.
    std::string sha256;
    bool operator==(const Chunk&) const = default;
};

// The one rule by which the publisher and the launcher cut a file into chunks. A cut depends only
// on the 64 bytes before it and the length of the chunk so far, so an insertion or an edit moves
// the cuts near it and no others.
// Every chunk but the last is longer than `minimum` and none is longer than `maximum`; lengths
// gather around `average`. Changing any of this changes every index: it is the index's version.
struct ChunkRule {
    static constexpr std::int64_t minimum = 16 * 1024;
    static constexpr std::int64_t average = 64 * 1024;
    static constexpr std::int64_t maximum = 256 * 1024;
};

// Cuts data that arrives in pieces, holding no more of it than the piece at hand: a gear hash with
// normalized chunking (a stricter cut condition before the average length, a looser one after).
class Chunker {
  public:
    void update(std::span<const std::uint8_t> piece);
    // Ends the last chunk and hands over every chunk, in file order; the chunker starts afresh.
    std::vector<Chunk> finish();

  private:
    // How much of `piece` belongs to the current chunk, and whether the chunk ends there.
    std::size_t cut(std::span<const std::uint8_t> piece, bool& ends);
    void endChunk();

    std::vector<Chunk> chunks_;
    std::int64_t offset_ = 0;
    std::int64_t length_ = 0;
    std::uint64_t gear_ = 0;
    Sha256 digest_;
};

// The gear hash's words, one per byte value, which the finer rule inside chunks shares.
const std::array<std::uint64_t, 256>& gearWords();

// The chunks of data held whole, as a chunker fed the same bytes gives them.
std::vector<Chunk> chunksOf(std::span<const std::uint8_t> data);

}  // namespace velmora
