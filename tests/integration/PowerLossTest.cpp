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
    UpdateScenario recorded;
    const FolderState oldFiles = gameFiles(recorded.fixture.game());
    const DiskImage before = captureImage(recorded.fixture.state());
    std::vector<DiskOperation> operations;
    {
        DiskRecorder recorder(recorded.fixture.state());
        recorded.install();
        operations = recorder.operations();
        EXPECT_EQ(recorder.changedOutside(), std::vector<std::string>{});
    }
    const FolderState newFiles = gameFiles(recorded.fixture.game());
    const DiskImage after = captureImage(recorded.fixture.state());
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
        const std::string outcome = restartOutcome(recorded, oldFiles, newFiles, copy.path());
        const bool allowed = outcome == "old release" || outcome == "new release" || recoveryErrors().contains(outcome);
        EXPECT_TRUE(allowed) << outcome << " after a power loss leaving:\n" << [&] {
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
