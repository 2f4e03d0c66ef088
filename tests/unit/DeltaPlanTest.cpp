#include <gtest/gtest.h>

#include "tests/support/PatchedData.h"
#include "updater/DeltaPlan.h"

namespace velmora::test {
namespace {

// A file spelled as chunks: each letter is a chunk of its own content, 1,000 bytes per place in
// the alphabet, so that A holds 1,000 bytes and D 4,000.
std::vector<Chunk> spelled(const std::string& letters) {
    std::vector<Chunk> chunks;
    std::int64_t offset = 0;
    for (const char letter : letters) {
        const std::int64_t length = 1'000 * (letter - 'A' + 1);
        chunks.push_back(
            {offset, length, ProductionGameUpdater::sha(toBytes(std::string(1, letter)))});
        offset += length;
    }
    return chunks;
}

ChunkIndex indexOf(const std::vector<Chunk>& chunks) {
    const std::int64_t bytes = chunks.empty() ? 0 : chunks.back().offset + chunks.back().length;
    return {bytes, std::string(64, '0'), chunks};
}

// "copy 0+1000" copies 1,000 bytes from the predecessor's byte 0, "fetch 1000+5000" asks for
// 5,000 bytes from the new file's byte 1,000.
std::string written(const DeltaPlan& plan) {
    std::string text;
    std::int64_t end = 0;
    for (const auto& step : plan.steps) {
        EXPECT_EQ(step.offset, end) << "steps in file order, without gaps";
        end = step.offset + step.length;
        if (!text.empty()) text += ' ';
        text += step.copyFrom ? "copy " : "fetch ";
        text += std::to_string(step.copyFrom ? *step.copyFrom : step.offset);
        text += '+';
        text += std::to_string(step.length);
    }
    return text;
}

TEST(DeltaPlan, CopiesWhatThePredecessorHoldsAndFetchesTheRestInRanges) {
    const struct {
        const char* name;
        std::string target;
        std::string predecessor;
        std::string steps;
        std::int64_t reused;
        std::int64_t fetched;
    } cases[] = {
        {"identical file", "ABCD", "ABCD",
         "copy 0+1000 copy 1000+2000 copy 3000+3000 copy 6000+4000", 10'000, 0},
        {"edits", "AXCY", "ABCD", "copy 0+1000 fetch 1000+24000 copy 3000+3000 fetch 28000+25000",
         4'000, 49'000},
        {"insertion", "ABXYCD", "ABCD",
         "copy 0+1000 copy 1000+2000 fetch 3000+49000 copy 3000+3000 copy 6000+4000", 10'000,
         49'000},
        {"file shrunk", "AB", "ABCD", "copy 0+1000 copy 1000+2000", 3'000, 0},
        {"file grown", "ABCDE", "ABCD",
         "copy 0+1000 copy 1000+2000 copy 3000+3000 copy 6000+4000 fetch 10000+5000", 10'000,
         5'000},
        {"chunks moved", "DCBA", "ABCD", "copy 6000+4000 copy 3000+3000 copy 1000+2000 copy 0+1000",
         10'000, 0},
        {"no shared chunks", "WXYZ", "ABCD", "fetch 0+98000", 0, 98'000},
        {"no predecessor chunks", "AB", "", "fetch 0+3000", 0, 3'000},
        {"the first of repeated chunks", "BB", "ABAB", "copy 1000+2000 copy 1000+2000", 4'000, 0},
        {"an empty file", "", "ABCD", "", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto plan = planDelta(indexOf(spelled(c.target)), spelled(c.predecessor));
        EXPECT_EQ(written(plan), c.steps);
        EXPECT_EQ(plan.reusedBytes, c.reused);
        EXPECT_EQ(plan.fetchedBytes, c.fetched);
    }
}

// The index is not trusted: a digest the predecessor has, paired with another length, is fetched.
TEST(DeltaPlan, AChunkWhoseLengthDiffersFromThePredecessorsIsFetched) {
    auto target = spelled("AB");
    target[1].length = 5'000;
    const auto plan = planDelta(indexOf(target), spelled("AB"));
    EXPECT_EQ(written(plan), "copy 0+1000 fetch 1000+5000");
    ASSERT_EQ(plan.fetches().size(), 1U);
    EXPECT_EQ(plan.fetches()[0].offset, 1'000);
}

// Carried out on real data, the plan builds the new file exactly, and fetches little more than
// what the patch changed.
TEST(DeltaPlan, APatchOfScatteredEditsAndAnInsertionIsBuiltFromFewRanges) {
    const Bytes old = randomBytes(16 << 20, 21);
    const Patch patch{{{1 << 20, 65'536}, {5 << 20, 65'536}, {13 << 20, 65'536}},
                      {9 << 20, 1 << 20}};
    const Bytes next = patched(old, patch, 22);
    const auto plan = planDelta(
        {static_cast<std::int64_t>(next.size()), ProductionGameUpdater::sha(next), chunksOf(next)},
        chunksOf(old));
    Bytes built;
    for (const auto& step : plan.steps) {
        const Bytes& from = step.copyFrom ? old : next;
        const auto first = from.begin() + (step.copyFrom ? *step.copyFrom : step.offset);
        built.insert(built.end(), first, first + step.length);
    }
    EXPECT_TRUE(built == next);
    EXPECT_EQ(plan.reusedBytes + plan.fetchedBytes, static_cast<std::int64_t>(next.size()));
    EXPECT_GE(plan.fetchedBytes, patch.changedBytes());
    // Each of the four changed places costs at most the chunks on either side of it.
    EXPECT_LE(plan.fetchedBytes, patch.changedBytes() + 4 * 2 * ChunkRule::maximum);
    EXPECT_EQ(plan.fetches().size(), 4U);
}

}  // namespace
}  // namespace velmora::test
