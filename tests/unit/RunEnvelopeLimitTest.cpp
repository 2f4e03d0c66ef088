/*
 * Tests the envelope size limit at its edge through a whole run of the update stage. The fixture
 * serves mac.json padded to a chosen size, runStage gathers the returned version and the versions
 * given to the fallback callback, and the tests then look at what was fetched and stored.
 */
#include <gtest/gtest.h>

#include "tests/support/UpdateFixture.h"

namespace velmora::test {
namespace {

using Updater = ProductionGameUpdater;

struct RunResult {
    std::int64_t version = -1;
    std::vector<std::int64_t> fallbacks;
};

RunResult runStage(UpdateFixture& fixture) {
    RunResult result;
    result.version = fixture.updater().run(
        fixture.pins(), [](const std::string&) {}, [](const std::string&) {},
        [&](std::int64_t version) { result.fallbacks.push_back(version); });
    return result;
}

// JSON allows trailing white space, so padding keeps the envelope valid at any size.
Bytes envelopeOfSize(UpdateFixture& fixture, std::int64_t size) {
    Bytes envelope = signedEnvelope(fixture.key(), updateDocument(2).dump());
    // resize would cut the envelope short if size were below its own length; the tests ask for the
    // limit itself and for one byte more.
    envelope.resize(static_cast<std::size_t>(size), ' ');
    return envelope;
}

TEST(RunEnvelopeLimitTest, DownloadsAndRereadsAnEnvelopeOfExactlyTwoMebibytes) {
    UpdateFixture fixture;
    fixture.served["mac.json"] = envelopeOfSize(fixture, Updater::envelopeLimit);
    const auto first = runStage(fixture);
    EXPECT_EQ(first.version, 2);
    EXPECT_TRUE(first.fallbacks.empty());
    ASSERT_EQ(fixture.fetched, std::vector<std::string>{"mac.json"});
    EXPECT_EQ(fixture.fetchLimits, std::vector<std::int64_t>{Updater::envelopeLimit});
    EXPECT_EQ(fixture.accepted()->envelope, fixture.served["mac.json"]);

    // The stored copy is read back whole before anything is downloaded again.
    const auto second = runStage(fixture);
    EXPECT_EQ(second.version, 2);
    EXPECT_TRUE(second.fallbacks.empty());
}

TEST(RunEnvelopeLimitTest, FallsBackFromAnEnvelopeOneByteLonger) {
    UpdateFixture fixture;
    fixture.served["mac.json"] = envelopeOfSize(fixture, Updater::envelopeLimit + 1);
    const auto result = runStage(fixture);
    // The fixture is new and has accepted no release, so the run falls back to version 0, reports
    // that once, and stores nothing of the oversized envelope.
    EXPECT_EQ(result.version, 0);
    EXPECT_EQ(result.fallbacks, std::vector<std::int64_t>{0});
    EXPECT_FALSE(fixture.accepted());
}

}  // namespace
}  // namespace velmora::test
