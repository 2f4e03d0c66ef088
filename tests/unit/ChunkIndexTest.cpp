/*
 * Tests the binary form of a chunk index: writing it and reading it back, its size bound, and the
 * refusal of bytes that do not describe the listed file. The refusal test writes one valid index,
 * then damages a fresh copy for each row and compares the exact refusal text. The helpers
 * setNumber and record patch single fields in place, so they repeat the byte layout that
 * writeChunkIndex produces and must change with it.
 */
#include <gtest/gtest.h>

#include <functional>

#include "tests/support/PatchedData.h"
#include "updater/ChunkIndex.h"

namespace velmora::test {
namespace {

std::string sha(const std::string& text) {
    return ProductionGameUpdater::sha(toBytes(text));
}

TEST(ChunkIndex, WhatIsWrittenReadsBackTheSameWithinItsBound) {
    const Bytes data = randomBytes(3 * 1'048'576 + 5, 11);
    const ChunkIndex index{static_cast<std::int64_t>(data.size()), ProductionGameUpdater::sha(data),
                           chunksOf(data)};
    const Bytes written = writeChunkIndex(index);
    EXPECT_EQ(static_cast<std::int64_t>(written.size()),
              ChunkIndex::encodedBytes(index.chunks.size()));
    EXPECT_LE(static_cast<std::int64_t>(written.size()), ChunkIndex::sizeLimit(index.fileBytes));
    // The reader is told the size and digest the file is listed with, and refuses an index that
    // names others.
    EXPECT_EQ(readChunkIndex(written, index.fileBytes, index.fileSha256), index);
}

// The densest index the rule allows, every chunk one byte over the minimum, still fits the bound.
TEST(ChunkIndex, TheBoundHoldsEveryIndexOfTheRule) {
    for (const std::int64_t fileBytes : {std::int64_t{1}, ChunkRule::minimum + 1,
                                         std::int64_t{1'048'576}, std::int64_t{67'108'864}}) {
        // Every chunk but the last is longer than the minimum, and the + 1 counts that last one.
        // With a minimum of 16,384, a file of 1,048,576 bytes gives 1,048,576 / 16,385 = 63, plus
        // 1, so 64 chunks.
        const auto densest = static_cast<std::size_t>(fileBytes / (ChunkRule::minimum + 1) + 1);
        EXPECT_LE(ChunkIndex::encodedBytes(densest), ChunkIndex::sizeLimit(fileBytes)) << fileBytes;
    }
}

void setNumber(Bytes& data, std::size_t at, std::uint64_t value, int width) {
    // Numbers are stored low byte first: the value 2 with width 4 becomes 02 00 00 00.
    for (int i = 0; i < width; ++i)
        data[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Where the fields of record `n` are.
std::size_t record(std::size_t n) {
    // With a 56-byte header and 44-byte records, record 2 starts at 56 + 2 * 44 = 144. A record
    // begins with its 8-byte offset, followed by the 4-byte length, which is why the rows below
    // write lengths at record(n) + 8. Records count from 0 here but from 1 in the refusal texts,
    // so record(1) is "chunk 2".
    return ChunkIndex::headerBytes + n * ChunkIndex::recordBytes;
}
// Byte position of the 4-byte chunk count, right after the 4-byte version at byte 8.
constexpr std::size_t countField = 12;

TEST(ChunkIndex, AnythingButAnIndexOfTheListedFileIsRefused) {
    // Three chunks the rule could have cut: 100,000 + 200,000 + 5,000 bytes.
    const std::int64_t fileBytes = 305'000;
    // No real file is needed, because the reader gets only the listed digest to compare, not the
    // file's bytes.
    const std::string fileSha = sha("the file");
    const ChunkIndex valid{
        fileBytes,
        fileSha,
        {{0, 100'000, sha("a")}, {100'000, 200'000, sha("b")}, {300'000, 5'000, sha("c")}}};
    const Bytes good = writeChunkIndex(valid);
    // Shows that the undamaged bytes are accepted, so each refusal below comes from that row's own
    // damage or listing.
    ASSERT_EQ(readChunkIndex(good, fileBytes, fileSha), valid);
    // 305,000 / 256 = 1,191, plus 65,536 gives 66,727 bytes; the last row grows the index to
    // 66,728.
    const std::int64_t limit = fileBytes / 256 + 65'536;

    // The listed size and digest default to the index's own; two rows leave the bytes alone and
    // change the listing instead. Some rows break several rules, so the texts also fix the order
    // of the checks: 305,001 chunks neither fit the file nor match the 188 bytes held, and the
    // misfit with the file is what gets reported.
    const struct {
        const char* name;
        std::function<void(Bytes&)> damage;
        std::string reason;
        std::int64_t listedBytes = 305'000;
        std::string listedSha = sha("the file");
    } cases[] = {
        {"wrong magic", [](Bytes& d) { d[0] = 'W'; },
         "it does not begin with the chunk index's magic"},
        {"another version", [](Bytes& d) { setNumber(d, 8, 2, 4); },
         "it has version 2, and only version 1 is read"},
        {"shorter than its header", [](Bytes& d) { d.resize(55); },
         "it holds 55 bytes, less than its 56-byte header"},
        {"empty", [](Bytes& d) { d.clear(); }, "it holds 0 bytes, less than its 56-byte header"},
        {"another file's size", [](Bytes&) {},
         "it describes a file of 305000 bytes, not the listed 305001", 305'001},
        {"another file's digest", [](Bytes&) {}, "it describes a file with another SHA-256",
         305'000, sha("other")},
        {"a count that the records do not fill", [](Bytes& d) { setNumber(d, countField, 4, 4); },
         "it holds 188 bytes, where 4 chunks take exactly 232"},
        {"a count the records overfill", [](Bytes& d) { setNumber(d, countField, 2, 4); },
         "it holds 188 bytes, where 2 chunks take exactly 144"},
        {"more chunks than bytes", [](Bytes& d) { setNumber(d, countField, 305'001, 4); },
         "it lists 305001 chunks for a file of 305000 bytes"},
        {"the largest count", [](Bytes& d) { setNumber(d, countField, 0xffffffff, 4); },
         "it lists 4294967295 chunks for a file of 305000 bytes"},
        {"a trailing byte", [](Bytes& d) { d.push_back(0); },
         "it holds 189 bytes, where 3 chunks take exactly 188"},
        {"a record cut short", [](Bytes& d) { d.pop_back(); },
         "it holds 187 bytes, where 3 chunks take exactly 188"},
        {"a gap between chunks", [](Bytes& d) { setNumber(d, record(1), 100'001, 8); },
         "chunk 2 starts at byte 100001, not at 100000 where the chunks before it end"},
        {"an offset past 2^63", [](Bytes& d) { setNumber(d, record(0), 0x8000000000000000, 8); },
         "chunk 1 starts at byte 9223372036854775808, not at 0 where the chunks before it end"},
        {"an empty chunk", [](Bytes& d) { setNumber(d, record(2) + 8, 0, 4); }, "chunk 3 is empty"},
        {"a chunk over the maximum", [](Bytes& d) { setNumber(d, record(1) + 8, 262'145, 4); },
         "chunk 2 holds 262145 bytes, which the chunk rule does not cut"},
        {"a chunk at the minimum", [](Bytes& d) { setNumber(d, record(0) + 8, 16'384, 4); },
         "chunk 1 holds 16384 bytes, which the chunk rule does not cut"},
        {"a chunk past the file's end", [](Bytes& d) { setNumber(d, record(2) + 8, 5'001, 4); },
         "chunk 3 ends past the file's 305000 bytes"},
        {"the largest length", [](Bytes& d) { setNumber(d, record(0) + 8, 0xffffffff, 4); },
         "chunk 1 holds 4294967295 bytes, which the chunk rule does not cut"},
        {"lengths that fall short of the file",
         [](Bytes& d) { setNumber(d, record(2) + 8, 4'999, 4); },
         "its chunks add up to 304999 bytes, not the file's 305000"},
        {"over the size bound", [&](Bytes& d) { d.resize(static_cast<std::size_t>(limit + 1)); },
         "it holds more than the " + std::to_string(limit) +
             " bytes allowed for a file of 305000 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes data = good;
        c.damage(data);
        try {
            readChunkIndex(data, c.listedBytes, c.listedSha);
            // Reached only when the damaged index was accepted.
            ADD_FAILURE() << "read";
        } catch (const ChunkIndex::Refused& refused) {
            EXPECT_EQ(refused.text(), "Chunk index refused: " + c.reason + ".");
        }
    }
}

TEST(ChunkIndex, AnEmptyFileHasNoChunks) {
    // An index without records is the header alone, unlike the zero-byte input that the table
    // above refuses.
    const ChunkIndex empty{0, sha(""), {}};
    EXPECT_EQ(readChunkIndex(writeChunkIndex(empty), 0, sha("")), empty);
}

}  // namespace
}  // namespace velmora::test
