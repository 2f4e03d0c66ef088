// Records what an installation asks of the disk, builds every state a power loss can leave, and
// proves that recovery brings each of them to a verified release. Then a second power loss strikes
// during that recovery, at every point, and the next start must still end in a verified release.
// Last, the disk fills up at each write, and every power loss then must leave a release that the
// next start reaches with space still short.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <optional>

#include "tests/support/CrashStates.h"
#include "tests/support/FullDisk.h"
#include "tests/support/RepairScenario.h"
#include "tests/support/UpdateCases.h"
#include "tests/support/UpdateScenario.h"
#include "tests/support/WithoutFlushes.h"

namespace velmora::test {
namespace {

// Every combination of the changes not yet durable is tried; the scenario has at most this many
// at any one point, which the test checks rather than bounding them silently.
constexpr std::size_t exhaustive = 12;

// What `body` asks of the disk below `root`.
std::vector<DiskOperation> recorded(const Location& root, const std::function<void()>& body) {
    DiskRecorder recorder(root);
    body();
    EXPECT_EQ(recorder.changedOutside(), std::vector<std::string>{});
    return recorder.operations();
}

std::string listing(const DiskImage& state) {
    std::string files;
    for (const auto& [path, entry] : state) files += "  " + path + (entry.folder ? "/" : "") + "\n";
    return files;
}

class PowerLoss : public UpdateCaseTest {
  protected:
    // Starts the update stage again over each state, on a full disk if `diskFull`; not even
    // recovery's own errors may end it, as they would stop every later start.
    std::map<std::string, std::size_t> restartEach(const std::set<DiskImage>& states,
                                                   const std::string& when, bool diskFull = false) {
        std::map<std::string, std::size_t> outcomes;
        for (const auto& state : states) {
            TempDir copy;
            materialise(state, copy.path());
            std::optional<FullDisk> disk;
            if (diskFull) disk.emplace().fill();
            const std::string outcome =
                diskFull ? restartOnFullDisk(scenario, releases, copy.path(), disk)
                         : restartOutcome(scenario, releases, copy.path());
            EXPECT_TRUE(endsInARelease(outcome, !diskFull || staging() == Staging::links))
                << outcome << " after a power loss " << when << " leaving:\n"
                << listing(state);
            ++outcomes[outcome];
        }
        return outcomes;
    }

    std::optional<ScopedFileCalls> copies = stagedBy(staging());
    UpdateScenario scenario{delivery(), width()};
    Releases releases = releasesOf(scenario);
    // Without it, the proof would not be of the delivery it names.
    void SetUp() override { expectDelivery(scenario, releases.traffic); }
};

TEST_P(PowerLoss, EveryStateOfOneOrTwoPowerLossesIsRecovered) {
    TempDir installed;
    materialise(scenario.start, installed.path());
    auto updater = scenario.updaterAt(installed.path());
    const auto operations = recorded(installed.path(), [&] { scenario.install(updater); });
    std::map<DiskOperation::Kind, std::size_t> kinds;
    for (const auto& operation : operations) ++kinds[operation.kind];
    // Links and the bits set on a linked file only where the file system takes links.
    if (delivery() == Delivery::whole) {
        EXPECT_EQ(kinds.size(), staging() == Staging::links ? 10u : 8u)
            << "every kind of change takes part";
    }
    const std::size_t widest = mostUnsyncedChanges(operations);
    ASSERT_LE(widest, exhaustive);

    const auto states = crashStates(scenario.start, operations, exhaustive);
    EXPECT_TRUE(states.contains(scenario.start));
    EXPECT_TRUE(states.contains(captureImage(installed.path())));

    // What reaches the platter is taken from the recordings; restarts need not flush for real.
    ScopedFileCalls fast(withoutFlushes());
    const auto outcomes = restartEach(states, "during the installation");

    // The second power loss: during the recovery of each of those states, at every point of it.
    std::set<DiskImage> nested;
    std::size_t widestRecovery = 0, beforeMerging = 0;
    for (const auto& state : states) {
        TempDir copy;
        materialise(state, copy.path());
        const auto recovery =
            recorded(copy.path(), [&] { restartOutcome(scenario, releases, copy.path()); });
        widestRecovery = std::max(widestRecovery, mostUnsyncedChanges(recovery));
        ASSERT_LE(mostUnsyncedChanges(recovery), exhaustive);
        auto after = crashStates(state, recovery, exhaustive);
        beforeMerging += after.size();
        nested.merge(after);
    }
    const auto nestedOutcomes = restartEach(nested, "during the recovery of an earlier one");

    std::printf(
        "power loss: %zu recorded changes (at most %zu not yet durable), %zu crash states:%s\n",
        operations.size(), widest, states.size(), outcomeCounts(outcomes).c_str());
    std::printf(
        "power loss during recovery: at most %zu changes not yet durable, %zu crash states "
        "(%zu distinct):%s\n",
        widestRecovery, beforeMerging, nested.size(), outcomeCounts(nestedOutcomes).c_str());
}

// The disk fills up at a write of the installation and stays full. A power loss at any point of
// that installation, or of the next start's recovery on the still full disk, must leave a state
// that a start, with space still short, brings to a release.
TEST_P(PowerLoss, EveryStateOfAPowerLossOnADiskFullFromEachWriteIsRecoveredWithSpaceStillShort) {
    ScopedFileCalls fast(withoutFlushes());
    const std::size_t writes =
        writesOf(scenario, scenario.start,
                 [&](ProductionGameUpdater& updater) { scenario.install(updater); });
    std::set<DiskImage> states;
    std::size_t beforeMerging = 0;
    for (std::size_t k = 0; k <= writes; ++k) {
        TempDir copy;
        materialise(scenario.start, copy.path());
        FullDisk disk(k);
        const auto operations = recorded(copy.path(), [&] {
            auto updater = scenario.updaterAt(copy.path());
            errorText([&] { scenario.install(updater); });
            disk.fill();
            restartOutcome(scenario, releases, copy.path());
        });
        ASSERT_LE(mostUnsyncedChanges(operations), exhaustive);
        auto after = crashStates(scenario.start, operations, exhaustive);
        beforeMerging += after.size();
        states.merge(after);
    }
    const auto outcomes = restartEach(states, "on a full disk", true);
    std::printf(
        "power loss on a disk full from each of %zu writes: %zu crash states (%zu distinct):%s\n",
        writes + 1, beforeMerging, states.size(), outcomeCounts(outcomes).c_str());
}

class PowerLossRepair : public UpdateCaseTest {
  protected:
    // Every state must end repaired: at the next start, or when the player asks again.
    std::map<std::string, std::size_t> restartEach(const std::set<DiskImage>& states,
                                                   const std::string& when) {
        std::map<std::string, std::size_t> outcomes;
        for (const auto& state : states) {
            TempDir copy;
            materialise(state, copy.path());
            const std::string outcome = repairRestartOutcome(scenario, copy.path());
            EXPECT_TRUE(endsRepaired(outcome))
                << outcome << " after a power loss " << when << " leaving:\n"
                << listing(state);
            ++outcomes[outcome];
        }
        return outcomes;
    }

    std::optional<ScopedFileCalls> copies = stagedBy(staging());
    RepairScenario scenario{delivery(), width()};
};

TEST_P(PowerLossRepair, EveryStateOfOneOrTwoPowerLossesDuringARepairEndsRepaired) {
    TempDir repairing;
    materialise(scenario.start, repairing.path());
    Traffic traffic;
    auto updater = scenario.updaterAt(repairing.path(), &traffic);
    const auto operations = recorded(repairing.path(), [&] { scenario.repair(updater); });
    expectRepairDelivery(scenario, traffic);
    const std::size_t widest = mostUnsyncedChanges(operations);
    ASSERT_LE(widest, exhaustive);
    const auto states = crashStates(scenario.start, operations, exhaustive);
    EXPECT_TRUE(states.contains(scenario.start));
    EXPECT_TRUE(states.contains(captureImage(repairing.path())));

    ScopedFileCalls fast(withoutFlushes());
    const auto outcomes = restartEach(states, "during the repair");

    // The second power loss: during the start after each of those states, which finishes a
    // committed repair.
    std::set<DiskImage> nested;
    std::size_t widestRestart = 0;
    for (const auto& state : states) {
        TempDir copy;
        materialise(state, copy.path());
        const auto restart = recorded(copy.path(), [&] { startAgain(scenario, copy.path()); });
        widestRestart = std::max(widestRestart, mostUnsyncedChanges(restart));
        ASSERT_LE(mostUnsyncedChanges(restart), exhaustive);
        nested.merge(crashStates(state, restart, exhaustive));
    }
    const auto nestedOutcomes = restartEach(nested, "during the start after an earlier one");

    std::printf(
        "power loss during a repair: %zu recorded changes (at most %zu not yet durable), %zu "
        "crash states:%s\n",
        operations.size(), widest, states.size(), outcomeCounts(outcomes).c_str());
    std::printf(
        "power loss during the start after it: at most %zu changes not yet durable, %zu distinct "
        "crash states:%s\n",
        widestRestart, nested.size(), outcomeCounts(nestedOutcomes).c_str());
}

}  // namespace
INSTANTIATE_TEST_SUITE_P(Staging, PowerLoss, everyUpdateCase(), updateCaseName);
INSTANTIATE_TEST_SUITE_P(Staging, PowerLossRepair, everyRepairCase(), updateCaseName);

}  // namespace velmora::test
