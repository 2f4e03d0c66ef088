// Records what an installation asks of the disk, builds every state a power loss can leave, and
// proves that recovery brings each of them to a verified release, or refuses with its own error.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "tests/support/CrashStates.h"
#include "tests/support/UpdateScenario.h"
#include "tests/support/WithoutFlushes.h"

namespace velmora::test {
namespace {

constexpr std::size_t bound = 3;

TEST(PowerLoss, EveryStateAPowerLossDuringAnInstallationLeavesIsRecovered) {
    const UpdateScenario scenario;
    const Releases releases = releasesOf(scenario);
    TempDir recorded;
    materialise(scenario.start, recorded.path());
    std::vector<DiskOperation> operations;
    {
        const auto updater = scenario.updaterAt(recorded.path());
        DiskRecorder recorder(recorded.path());
        scenario.install(updater);
        operations = recorder.operations();
        EXPECT_EQ(recorder.changedOutside(), std::vector<std::string>{});
    }
    const DiskImage& before = scenario.start;
    const DiskImage after = captureImage(recorded.path());
    std::map<DiskOperation::Kind, std::size_t> kinds;
    for (const auto& operation : operations) ++kinds[operation.kind];
    EXPECT_EQ(kinds.size(), 8u) << "every kind of change takes part";

    const auto states = crashStates(before, operations, bound);
    EXPECT_TRUE(states.contains(before));
    EXPECT_TRUE(states.contains(after));

    // What reaches the platter during recovery is not under test here, only where it ends.
    ScopedFileCalls fast(withoutFlushes());
    std::map<std::string, std::size_t> outcomes;
    for (const auto& state : states) {
        TempDir copy;
        materialise(state, copy.path());
        const std::string outcome = restartOutcome(scenario, releases, copy.path());
        // Not even recovery's own errors: none of these states may stop every later start.
        EXPECT_TRUE(outcome == "old release" || outcome == "new release") << outcome << " after a power loss leaving:\n" << [&] {
            std::string files;
            for (const auto& [path, entry] : state) files += "  " + path + (entry.folder ? "/" : "") + "\n";
            return files;
        }();
        ++outcomes[outcome];
    }
    std::string summary;
    for (const auto& [outcome, count] : outcomes) summary += " " + std::to_string(count) + " " + outcome + ";";
    std::printf("power loss: %zu recorded changes, %zu crash states checked:%s\n", operations.size(),
                states.size(), summary.c_str());
}

}  // namespace
}  // namespace velmora::test
