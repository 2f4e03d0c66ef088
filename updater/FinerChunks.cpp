/*
 * Splits a chunk's bytes into finer chunks, and writes and reads the index that holds their
 * lengths and half digests. The writer pads each chunk's slots to a count that follows from the
 * chunk's length alone, so slotsAt and slotRuns can place them from the chunk index without seeing
 * a finer chunk. Reading goes piece by piece: the header and the slots of one chunk are checked
 * separately against the chunk index, and the first mismatch throws Refused.
 */
#include "updater/FinerChunks.h"

#include <algorithm>

#include "files/Sha256.h"
#include "updater/Hex.h"

namespace velmora {

namespace {

constexpr std::uint8_t magic[8] = {'V', 'L', 'M', 'F', 'I', 'N', 'E', 'R'};
// Keeps the 11 highest bits, 53 to 63. A cut comes about once in 2048 hashed bytes, which with the
// 2048 skipped ones gives the average near 4 KiB.
constexpr std::uint64_t cutMask = ~std::uint64_t{0} << (64 - 11);

// Does no bounds check: the caller must have made sure that `at + width` lies within the data.
std::uint64_t numberAt(std::span<const std::uint8_t> data, std::size_t at, int width) {
    std::uint64_t value = 0;
    for (int i = 0; i < width; ++i) value |= std::uint64_t{data[at + i]} << (8 * i);
    return value;
}

void putNumber(Bytes& out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::string halfDigest(std::span<const std::uint8_t> bytes) {
    Sha256 digest;
    digest.update(bytes);
    return digest.hexDigest().substr(0, 2 * FinerRule::digestBytes);
}

}  // namespace

std::vector<Chunk> finerChunksOf(std::span<const std::uint8_t> chunk, std::int64_t offset) {
    const auto& gear = gearWords();
    std::vector<Chunk> finer;
    std::size_t start = 0;
    while (start < chunk.size()) {
        const std::size_t left = chunk.size() - start;
        std::size_t length = std::min<std::size_t>(left, FinerRule::maximum);
        std::uint64_t hash = 0;
        // Hashing starts only after the first 2048 bytes, so the earliest cut gives 2049 bytes.
        // Slot counts and the reader's lower bound rest on that. A remainder of 2048 bytes or
        // fewer skips the loop and becomes the last finer chunk whole.
        for (std::size_t at = FinerRule::minimum; at < length; ++at) {
            hash = (hash << 1) + gear[chunk[start + at]];
            if ((hash & cutMask) == 0) {
                length = at + 1;
                break;
            }
        }
        finer.push_back({offset + static_cast<std::int64_t>(start),
                         static_cast<std::int64_t>(length),
                         halfDigest(chunk.subspan(start, length))});
        start += length;
    }
    return finer;
}

// Sums the slots of the chunks before `number`, which may equal the chunk count and then gives the
// end of the file. With chunks of 5000 and 2048 bytes, having 3 and 1 slots, the results are 56,
// 110 and 128.
std::int64_t FinerIndex::slotsAt(const ChunkIndex& index, std::size_t number) {
    std::int64_t at = headerBytes;
    for (std::size_t i = 0; i < number; ++i) at += slotsOf(index.chunks[i].length) * slotBytes;
    return at;
}

std::vector<SlotRun> slotRuns(const ChunkIndex& index, const std::vector<std::size_t>& numbers) {
    std::vector<SlotRun> runs;
    for (const std::size_t number : numbers) {
        // Numbers 3, 4 and 7 become the runs 3 to 4 and 7 to 7. This needs ascending numbers, as
        // only the latest run can grow.
        if (!runs.empty() && runs.back().last + 1 == number) {
            runs.back().last = number;
        } else {
            runs.push_back({number, number, 0, 0});
        }
    }
    // Byte bounds wait until the runs have stopped growing; `to` is exclusive, where the slots of
    // the next chunk would begin.
    for (auto& run : runs) {
        run.from = FinerIndex::slotsAt(index, run.first);
        run.to = FinerIndex::slotsAt(index, run.last + 1);
    }
    return runs;
}

// `finer` must hold one list for each chunk of the index, in the same order, none longer than
// slotsOf allows, since the padding is the difference.
Bytes writeFinerIndex(const ChunkIndex& index, const std::vector<std::vector<Chunk>>& finer) {
    Bytes out(magic, magic + sizeof magic);
    putNumber(out, FinerIndex::version, 4);
    putNumber(out, index.chunks.size(), 4);
    putNumber(out, static_cast<std::uint64_t>(index.fileBytes), 8);
    const Bytes digest = unhex(index.fileSha256, 32);
    out.insert(out.end(), digest.begin(), digest.end());
    for (std::size_t number = 0; number < index.chunks.size(); ++number) {
        const std::int64_t slots = FinerIndex::slotsOf(index.chunks[number].length);
        for (const auto& chunk : finer[number]) {
            // Two bytes are enough, as no finer chunk exceeds 16384 bytes.
            putNumber(out, static_cast<std::uint64_t>(chunk.length), 2);
            const Bytes half = unhex(chunk.sha256, FinerRule::digestBytes);
            out.insert(out.end(), half.begin(), half.end());
        }
        const auto empty = slots - static_cast<std::int64_t>(finer[number].size());
        out.insert(out.end(), static_cast<std::size_t>(empty * FinerIndex::slotBytes), 0);
    }
    return out;
}

void readFinerHeader(std::span<const std::uint8_t> data, const ChunkIndex& index) {
    using Refused = ChunkIndex::Refused;
    // The exact size comes first because the reads below use fixed offsets up to byte 56
    // unchecked.
    if (static_cast<std::int64_t>(data.size()) != FinerIndex::headerBytes) {
        throw Refused("its finer index's header holds " + std::to_string(data.size()) + " bytes");
    }
    if (!std::equal(magic, magic + sizeof magic, data.begin())) {
        throw Refused("its finer index does not begin with the finer index's magic");
    }
    if (numberAt(data, 8, 4) != FinerIndex::version) {
        throw Refused("its finer index has version " + std::to_string(numberAt(data, 8, 4)));
    }
    if (numberAt(data, 12, 4) != index.chunks.size() ||
        numberAt(data, 16, 8) != static_cast<std::uint64_t>(index.fileBytes) ||
        lowercaseHex(data.subspan(24, 32)) != index.fileSha256) {
        throw Refused("its finer index describes another file or other chunks");
    }
}

std::vector<Chunk> readFinerSlots(std::span<const std::uint8_t> slots, const ChunkIndex& index,
                                  std::size_t number) {
    using Refused = ChunkIndex::Refused;
    const Chunk& chunk = index.chunks[number];
    const std::string name = "the finer chunks of chunk " + std::to_string(number + 1);
    if (static_cast<std::int64_t>(slots.size()) !=
        FinerIndex::slotsOf(chunk.length) * FinerIndex::slotBytes) {
        throw Refused(name + " are not in slots of their size");
    }
    std::vector<Chunk> finer;
    std::int64_t end = chunk.offset;
    std::size_t at = 0;
    // Stops once the chunk is filled, leaving `at` on the first unused slot. For a chunk of 5000
    // bytes with lengths 3000 and 2000, that is byte 36 of 54.
    for (; at < slots.size() && end < chunk.offset + chunk.length; at += FinerIndex::slotBytes) {
        const auto length = static_cast<std::int64_t>(numberAt(slots, at, 2));
        // Only the finer chunk that ends the chunk may be 2048 bytes or shorter, as the 2000 above
        // is.
        const bool last = end + length == chunk.offset + chunk.length;
        if (length == 0 || length > FinerRule::maximum || (!last && length <= FinerRule::minimum) ||
            end + length > chunk.offset + chunk.length) {
            throw Refused(name + " break the finer rule");
        }
        finer.push_back({end, length, lowercaseHex(slots.subspan(at + 2, FinerRule::digestBytes))});
        end += length;
    }
    // Catches slots that ran out before the chunk was filled, as well as leftover bytes in the
    // padding.
    if (end != chunk.offset + chunk.length ||
        std::any_of(slots.begin() + static_cast<std::ptrdiff_t>(at), slots.end(),
                    [](std::uint8_t byte) { return byte != 0; })) {
        throw Refused(name + " do not add up to their chunk");
    }
    return finer;
}

}  // namespace velmora
