#include <gtest/gtest.h>

#include <set>

#include "tests/support/PatchedData.h"
#include "updater/Chunking.h"

namespace velmora::test {
namespace {

constexpr std::size_t MiB = 1 << 20;

// Chunks tile the data in order, each named by the digest of its own bytes, and keep to the rule.
void expectWellFormed(const std::vector<Chunk>& chunks, const Bytes& data) {
    std::int64_t end = 0;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        SCOPED_TRACE("chunk " + std::to_string(i));
        const Chunk& chunk = chunks[i];
        ASSERT_EQ(chunk.offset, end);
        ASSERT_LE(chunk.length, ChunkRule::maximum);
        if (i + 1 < chunks.size()) {
            ASSERT_GT(chunk.length, ChunkRule::minimum);
        }
        ASSERT_GT(chunk.length, 0);
        const auto first = data.begin() + chunk.offset;
        ASSERT_EQ(chunk.sha256, ProductionGameUpdater::sha(Bytes(first, first + chunk.length)));
        end += chunk.length;
    }
    EXPECT_EQ(end, static_cast<std::int64_t>(data.size()));
}

TEST(Chunking, ChunksTileTheDataWithinTheRulesBounds) {
    const struct {
        const char* name;
        Bytes data;
    } cases[] = {
        {"random", randomBytes(4 * MiB + 123, 1)},
        // A run of one byte value never meets the cut condition: every chunk is cut at the maximum.
        {"zeros", Bytes(MiB + 100, 0)},
        {"short period",
         [] {
             Bytes data(2 * MiB);
             for (std::size_t i = 0; i < data.size(); ++i)
                 data[i] = static_cast<std::uint8_t>(i % 7);
             return data;
         }()},
        {"under the minimum", randomBytes(1000, 2)},
        {"empty", Bytes{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto chunks = chunksOf(c.data);
        expectWellFormed(chunks, c.data);
        if (c.data.empty()) {
            EXPECT_TRUE(chunks.empty());
        }
    }
    const auto random = chunksOf(cases[0].data);
    // About one chunk per average length: content-defined cuts, not the bounds, made them.
    EXPECT_GT(random.size(), 4 * MiB / ChunkRule::average / 2);
    EXPECT_LT(random.size(), 4 * MiB / ChunkRule::average * 2);
    EXPECT_EQ(chunksOf(cases[1].data).size(), 5U);
}

TEST(Chunking, StreamingInAnyPiecesGivesTheChunksOfTheWholeBuffer) {
    const Bytes data = randomBytes(3 * MiB + 77, 3);
    const auto whole = chunksOf(data);
    const std::vector<std::size_t> pieceSizes[] = {
        {1}, {1, 3, 16'384, 100'000, 17}, {65'536}, {262'144, 262'145}};
    for (const auto& sizes : pieceSizes) {
        Chunker chunker;
        std::size_t at = 0;
        for (std::size_t turn = 0; at < data.size(); ++turn) {
            const std::size_t size = std::min(sizes[turn % sizes.size()], data.size() - at);
            chunker.update(std::span(data).subspan(at, size));
            at += size;
        }
        EXPECT_EQ(chunker.finish(), whole) << "pieces of " << sizes.front() << " bytes first";
        // A finished chunker starts afresh.
        chunker.update(data);
        EXPECT_EQ(chunker.finish(), whole);
    }
}

// The cuts follow the content: past an inserted mebibyte, the same chunks come back, moved.
TEST(Chunking, AnInsertionChangesOnlyTheChunksNearIt) {
    const Bytes original = randomBytes(8 * MiB, 4);
    const std::size_t at = 3 * MiB + 12'345;
    const Bytes inserted = patched(original, {{}, {at, MiB}}, 5);
    const auto before = chunksOf(original);
    const auto after = chunksOf(inserted);
    std::set<std::string> known;
    for (const auto& chunk : before) known.insert(chunk.sha256);
    std::int64_t newBytes = 0;
    for (const auto& chunk : after) {
        if (known.contains(chunk.sha256)) continue;
        newBytes += chunk.length;
        // Only chunks that overlap the insertion or touch its edges are new.
        EXPECT_GT(chunk.offset + chunk.length, static_cast<std::int64_t>(at) - ChunkRule::maximum);
        EXPECT_LT(chunk.offset, static_cast<std::int64_t>(at + MiB) + ChunkRule::maximum);
    }
    EXPECT_GE(newBytes, static_cast<std::int64_t>(MiB));
    EXPECT_LE(newBytes, static_cast<std::int64_t>(MiB) + 2 * ChunkRule::maximum);
    // The same chunks before the insertion, and after it, shifted by its length.
    std::size_t unchangedBefore = 0;
    while (unchangedBefore < before.size() && before[unchangedBefore] == after[unchangedBefore])
        ++unchangedBefore;
    ASSERT_LT(unchangedBefore, before.size());
    EXPECT_LE(before[unchangedBefore].offset, static_cast<std::int64_t>(at));
    EXPECT_GE(before[unchangedBefore].offset + ChunkRule::maximum, static_cast<std::int64_t>(at));
    std::size_t unchangedAfter = 0;
    for (auto b = before.rbegin(), a = after.rbegin(); b != before.rend();
         ++b, ++a, ++unchangedAfter) {
        if (b->sha256 != a->sha256 || b->offset + static_cast<std::int64_t>(MiB) != a->offset)
            break;
    }
    // The chunk that held the insertion point is gone, and the one or two after it, until the
    // cuts fall in step again (normalized chunking's stricter condition near a chunk's start
    // can skip one cut).
    EXPECT_LE(before.size() - unchangedBefore - unchangedAfter, 3U);
}

// The rule is part of the index format: indexes already published are cut this way, so a change
// to the table, the masks or the bounds must come with a new index version.
TEST(Chunking, TheRuleCutsAsPublishedIndexesDo) {
    const auto chunks = chunksOf(randomBytes(MiB, 6));
    std::vector<std::int64_t> lengths;
    for (const auto& chunk : chunks) lengths.push_back(chunk.length);
    EXPECT_EQ(lengths,
              (std::vector<std::int64_t>{65'101, 71'434, 67'196, 63'266, 39'221, 76'440, 64'402,
                                         69'597, 53'105, 26'948, 70'606, 77'191, 24'914, 58'906,
                                         20'401, 66'819, 90'477, 41'944, 608}));
}

}  // namespace
}  // namespace velmora::test
