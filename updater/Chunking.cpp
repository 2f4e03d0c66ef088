#include "updater/Chunking.h"

#include <algorithm>
#include <array>
#include <utility>

namespace velmora {

namespace {

// 256 fixed pseudo-random words, one per byte value, made by splitmix64 from a fixed seed so that
// every build of either side has the same table.
constexpr std::array<std::uint64_t, 256> gearTable() {
    std::array<std::uint64_t, 256> table{};
    std::uint64_t state = 0x56656c6d6f726121;
    for (auto& word : table) {
        state += 0x9e3779b97f4a7c15;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
        z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
        word = z ^ (z >> 31);
    }
    return table;
}

constexpr auto gear = gearTable();

// A cut is where the hash's high bits, which depend on the most bytes, are all zero: 16 of them
// before the average length, 14 after it, which pulls lengths together. With the minimum skipped,
// chunks of random data come out near 60 KiB. Smaller chunks would fetch less around an edit and
// make the index larger.
constexpr std::uint64_t strictMask = ~std::uint64_t{0} << (64 - 16);
constexpr std::uint64_t looseMask = ~std::uint64_t{0} << (64 - 14);

}  // namespace

std::size_t Chunker::cut(std::span<const std::uint8_t> piece, bool& ends) {
    ends = false;
    std::size_t at = 0;
    const std::size_t size = piece.size();
    // The bytes before the minimum never end a chunk, so they are not hashed at all.
    if (length_ < ChunkRule::minimum) {
        at = static_cast<std::size_t>(
            std::min<std::int64_t>(ChunkRule::minimum - length_, static_cast<std::int64_t>(size)));
    }
    const auto upTo = [&](std::int64_t length) {
        return static_cast<std::size_t>(std::clamp<std::int64_t>(
            length - length_, static_cast<std::int64_t>(at), static_cast<std::int64_t>(size)));
    };
    std::uint64_t hash = gear_;
    for (const std::size_t strictEnd = upTo(ChunkRule::average); at < strictEnd;) {
        hash = (hash << 1) + gear[piece[at++]];
        if ((hash & strictMask) == 0) {
            ends = true;
            return at;
        }
    }
    for (const std::size_t looseEnd = upTo(ChunkRule::maximum); at < looseEnd;) {
        hash = (hash << 1) + gear[piece[at++]];
        if ((hash & looseMask) == 0) {
            ends = true;
            return at;
        }
    }
    gear_ = hash;
    ends = length_ + static_cast<std::int64_t>(at) == ChunkRule::maximum;
    return at;
}

void Chunker::update(std::span<const std::uint8_t> piece) {
    while (!piece.empty()) {
        bool ends = false;
        const std::size_t taken = cut(piece, ends);
        digest_.update(piece.first(taken));
        length_ += static_cast<std::int64_t>(taken);
        piece = piece.subspan(taken);
        if (ends) endChunk();
    }
}

void Chunker::endChunk() {
    chunks_.push_back({offset_, length_, digest_.hexDigest()});
    offset_ += length_;
    length_ = 0;
    gear_ = 0;
    digest_ = Sha256();
}

std::vector<Chunk> Chunker::finish() {
    if (length_ > 0) endChunk();
    offset_ = 0;
    return std::exchange(chunks_, {});
}

const std::array<std::uint64_t, 256>& gearWords() {
    return gear;
}

std::vector<Chunk> chunksOf(std::span<const std::uint8_t> data) {
    Chunker chunker;
    chunker.update(data);
    return chunker.finish();
}

}  // namespace velmora
