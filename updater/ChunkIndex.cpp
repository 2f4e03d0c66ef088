/*
 * Turns a file's chunk list into bytes and back. Writing fills a buffer of precomputed size
 * through one cursor; reading walks the same field order with another. Neither cursor checks
 * bounds, so readChunkIndex first makes sure that the header is there, readHeader that the chunk
 * count fits the bytes exactly, and only then does readChunks walk the records. The chunks' own
 * digests are handed on without being compared with any data.
 */
#include "updater/ChunkIndex.h"

#include <algorithm>

#include "files/Sha256.h"
#include "updater/Hex.h"

namespace velmora {

namespace {

constexpr std::uint8_t magic[8] = {'V', 'L', 'M', 'C', 'H', 'U', 'N', 'K'};

// Writes the fields of an index front to back into a buffer of its exact size.
class Writer {
  public:
    explicit Writer(std::size_t size) : out_(size) {}
    void number(std::uint64_t value, int width) {
        // Lowest byte first, so 1 in width 4 becomes 01 00 00 00; bytes above the width are
        // dropped.
        for (int i = 0; i < width; ++i) out_[at_++] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    void digest(const std::string& sha256) { raw(unhex(sha256, 32)); }
    void raw(std::span<const std::uint8_t> bytes) {
        for (const auto byte : bytes) out_[at_++] = byte;
    }
    Bytes take() { return std::move(out_); }

  private:
    Bytes out_;
    std::size_t at_ = 0;
};

// Reads the fields of an index front to back; the caller has checked that they are all there.
class Fields {
  public:
    explicit Fields(std::span<const std::uint8_t> data) : data_(data) {}
    std::uint64_t number(int width) {
        std::uint64_t value = 0;
        // The byte is widened before the shift: in the 8-byte fields it moves up by as much as 56
        // bits, more than an int holds.
        for (int i = 0; i < width; ++i) value |= std::uint64_t{data_[at_ + i]} << (8 * i);
        at_ += static_cast<std::size_t>(width);
        return value;
    }
    std::string digest() {
        const std::string text = lowercaseHex(data_.subspan(at_, 32));
        at_ += 32;
        return text;
    }
    // The cursor moves on whether or not the bytes matched; data_ must hold at least as many bytes
    // as `expected`.
    bool startsWith(std::span<const std::uint8_t> expected) {
        const bool same = std::equal(expected.begin(), expected.end(), data_.begin());
        at_ += expected.size();
        return same;
    }

  private:
    std::span<const std::uint8_t> data_;
    std::size_t at_ = 0;
};

std::string chunkName(std::size_t number) {
    return "chunk " + std::to_string(number + 1);
}

}  // namespace

ChunkIndex::Refused::Refused(const std::string& reason)
    : PlatformError("Chunk index refused: " + reason + "."), reason_(reason) {}

// Checks nothing: chunks out of order or with gaps between them are written as given, and
// readChunkIndex then refuses the result.
Bytes writeChunkIndex(const ChunkIndex& index) {
    Writer out(static_cast<std::size_t>(ChunkIndex::encodedBytes(index.chunks.size())));
    out.raw(magic);
    out.number(ChunkIndex::version, 4);
    out.number(index.chunks.size(), 4);
    out.number(static_cast<std::uint64_t>(index.fileBytes), 8);
    out.digest(index.fileSha256);
    for (const auto& chunk : index.chunks) {
        out.number(static_cast<std::uint64_t>(chunk.offset), 8);
        // Four bytes are enough, as the chunk rule's maximum is 262144.
        out.number(static_cast<std::uint64_t>(chunk.length), 4);
        out.digest(chunk.sha256);
    }
    return out.take();
}

namespace {

// Reads the header of an index of `size` bytes for the listed file: answers how many chunks
// follow, with the file's size and digest in `index`.
std::uint64_t readHeader(Fields& fields, std::int64_t size, std::int64_t fileBytes,
                         const std::string& fileSha256, ChunkIndex& index) {
    using Refused = ChunkIndex::Refused;
    if (!fields.startsWith(magic)) throw Refused("it does not begin with the chunk index's magic");
    if (const auto version = fields.number(4); version != ChunkIndex::version) {
        throw Refused("it has version " + std::to_string(version) + ", and only version " +
                      std::to_string(ChunkIndex::version) + " is read");
    }
    const auto count = fields.number(4);
    const auto describedBytes = fields.number(8);
    index.fileSha256 = fields.digest();
    if (describedBytes != static_cast<std::uint64_t>(fileBytes)) {
        throw Refused("it describes a file of " + std::to_string(describedBytes) +
                      " bytes, not the listed " + std::to_string(fileBytes));
    }
    // Compared as text, and the digest read here is lowercase, so `fileSha256` must be lowercase
    // too.
    if (index.fileSha256 != fileSha256) throw Refused("it describes a file with another SHA-256");
    index.fileBytes = fileBytes;
    // Every chunk holds at least one byte.
    if (count > static_cast<std::uint64_t>(fileBytes)) {
        throw Refused("it lists " + std::to_string(count) + " chunks for a file of " +
                      std::to_string(fileBytes) + " bytes");
    }
    // Equality rules out both a missing record and trailing bytes: 2 chunks take 56 + 2 * 44 = 144
    // bytes. After this, readChunks can read `count` records without running off the end.
    if (const auto expected = ChunkIndex::encodedBytes(count); size != expected) {
        throw Refused("it holds " + std::to_string(size) + " bytes, where " +
                      std::to_string(count) + " chunks take exactly " + std::to_string(expected));
    }
    return count;
}

// Reads `count` chunks, which must cut the index's file as the chunk rule does, end to end.
void readChunks(Fields& fields, std::uint64_t count, ChunkIndex& index) {
    using Refused = ChunkIndex::Refused;
    const std::int64_t fileBytes = index.fileBytes;
    index.chunks.reserve(count);
    std::int64_t end = 0;
    for (std::size_t number = 0; number < count; ++number) {
        const auto offset = fields.number(8);
        const auto length = static_cast<std::int64_t>(fields.number(4));
        // Compared unsigned, since a stored offset may be larger than a signed 64-bit number
        // holds; `end` is never negative.
        if (offset != static_cast<std::uint64_t>(end)) {
            throw Refused(chunkName(number) + " starts at byte " + std::to_string(offset) +
                          ", not at " + std::to_string(end) + " where the chunks before it end");
        }
        if (length == 0) throw Refused(chunkName(number) + " is empty");
        const bool last = number + 1 == count;
        // The minimum itself is refused because Chunker hashes at least one byte beyond it before
        // it cuts: 16384 fails and 16385 passes, while the last chunk may be as short as 1 byte.
        if (length > ChunkRule::maximum || (!last && length <= ChunkRule::minimum)) {
            throw Refused(chunkName(number) + " holds " + std::to_string(length) +
                          " bytes, which the chunk rule does not cut");
        }
        // `end` never passes `fileBytes`, so the subtraction cannot go below zero.
        if (length > fileBytes - end) {
            throw Refused(chunkName(number) + " ends past the file's " + std::to_string(fileBytes) +
                          " bytes");
        }
        index.chunks.push_back({end, length, fields.digest()});
        end += length;
    }
    // Only a shortfall is left to find: chunks of 60000 and 30000 bytes leave a 100000-byte file
    // at 90000. A count of zero passes for an empty file alone.
    if (end != fileBytes) {
        throw Refused("its chunks add up to " + std::to_string(end) + " bytes, not the file's " +
                      std::to_string(fileBytes));
    }
}

}  // namespace

ChunkIndex readChunkIndex(std::span<const std::uint8_t> data, std::int64_t fileBytes,
                          const std::string& fileSha256) {
    using Refused = ChunkIndex::Refused;
    const auto size = static_cast<std::int64_t>(data.size());
    const std::int64_t limit = ChunkIndex::sizeLimit(fileBytes);
    // The limit is applied before any field is read; a file of 1048576 bytes allows 4096 + 65536 =
    // 69632.
    if (size > limit) {
        throw Refused("it holds more than the " + std::to_string(limit) +
                      " bytes allowed for a file of " + std::to_string(fileBytes) + " bytes");
    }
    if (data.size() < ChunkIndex::headerBytes) {
        throw Refused("it holds " + std::to_string(size) + " bytes, less than its " +
                      std::to_string(ChunkIndex::headerBytes) + "-byte header");
    }
    Fields fields(data);
    ChunkIndex index;
    const std::uint64_t count = readHeader(fields, size, fileBytes, fileSha256, index);
    readChunks(fields, count, index);
    return index;
}

}  // namespace velmora
