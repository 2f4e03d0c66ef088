// Makes each file call of an installation, and then of a recovery, fail in turn as a full or
// failing disk would, and proves that the next start of the update stage still ends in a verified
// release, or refuses with one of recovery's own errors. Then the disk fills up at each write and
// stays full: the next start, with space still short, must end in a release.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>

#include "tests/support/FailingFileCalls.h"
#include "tests/support/FullDisk.h"
#include "tests/support/RepairScenario.h"
#include "tests/support/UpdateCases.h"
#include "tests/support/UpdateScenario.h"
#include "tests/support/WithoutFlushes.h"

namespace velmora::test {
namespace {

// The errors take turns over the calls. An interrupted read or write is retried by the
// primitives; any other interrupted call is a failure like the two others.
const int diskErrors[] = {EIO, ENOSPC, EINTR};

class FaultInjection : public UpdateCaseTest {
  protected:
    bool allowed(const std::string& outcome) const {
        return outcome == "old release" || outcome == "new release" ||
               recoveryErrors().contains(outcome);
    }

    // Runs `body` over a fresh copy of `image` with file call `k` failing with `error`, then starts
    // the update stage again on that copy; answers the failed call's name and the outcome.
    std::pair<std::string, std::string> failOnce(
        const DiskImage& image, std::size_t k, int error,
        const std::function<void(ProductionGameUpdater&)>& body) {
        TempDir copy;
        materialise(image, copy.path());
        auto updater = scenario.updaterAt(copy.path());
        std::string failed;
        {
            FailingFileCalls failing(k, error);
            errorText([&] { body(updater); });
            failed = failing.failed();
        }
        return {failed, restartOutcome(scenario, releases, copy.path())};
    }

    std::size_t callsOf(const DiskImage& image,
                        const std::function<void(ProductionGameUpdater&)>& body) {
        TempDir copy;
        materialise(image, copy.path());
        auto updater = scenario.updaterAt(copy.path());
        FailingFileCalls counter;
        body(updater);
        return counter.calls();
    }

    // Fails every call of `body` in turn, the disk errors taking turns; answers the outcomes by
    // kind.
    std::map<std::string, std::size_t> everyCallFailing(
        const DiskImage& image, const std::string& what,
        const std::function<void(ProductionGameUpdater&)>& body) {
        const std::size_t calls = callsOf(image, body);
        EXPECT_GT(calls, 0u) << what;
        std::map<std::string, std::size_t> outcomes;
        for (std::size_t k = 0; k < calls; ++k) {
            const int error = diskErrors[k % std::size(diskErrors)];
            const auto [failed, outcome] = failOnce(image, k, error, body);
            const std::string where = what + ": " + strerrorname_np(error) + " at call " +
                                      std::to_string(k) + " (" + failed + ")";
            EXPECT_FALSE(failed.empty()) << where << " was not reached";
            EXPECT_TRUE(allowed(outcome)) << where << ": " << outcome;
            ++outcomes[outcome];
        }
        return outcomes;
    }

    // Runs `body` over a fresh copy of `image` on a disk that fills up at its k-th write, for every
    // k and once more where it fills up only after `body`; each time, the next start, with space
    // still short, must end in a release. Answers the outcomes by kind.
    std::map<std::string, std::size_t> everyWriteOnAFullDisk(
        const DiskImage& image, const std::string& what,
        const std::function<void(ProductionGameUpdater&)>& body) {
        std::map<std::string, std::size_t> outcomes;
        const std::size_t writes = writesOf(scenario, image, body);
        for (std::size_t k = 0; k <= writes; ++k) {
            TempDir copy;
            materialise(image, copy.path());
            std::optional<FullDisk> disk(std::in_place, k);
            auto updater = scenario.updaterAt(copy.path());
            errorText([&] { body(updater); });
            disk->fill();
            const std::string outcome = restartOnFullDisk(scenario, releases, copy.path(), disk);
            EXPECT_TRUE(endsInARelease(outcome, staging() == Staging::links))
                << what << ": disk full from write " << k << " of " << writes << ": " << outcome;
            ++outcomes[outcome];
        }
        return outcomes;
    }

    static std::string summary(const std::map<std::string, std::size_t>& outcomes) {
        std::size_t runs = 0;
        for (const auto& [outcome, count] : outcomes) runs += count;
        return std::to_string(runs) + " runs:" + outcomeCounts(outcomes);
    }

    // Installations stopped by a failing call right after these points leave recovery work: the
    // intent committed with nothing applied, two changes applied, everything applied but not
    // accepted, and accepted but not cleaned up.
    std::vector<std::pair<std::string, DiskImage>> interruptedInstallations() const {
        return {{"committed", scenario.interruptedAfter("intent-after")},
                {"two changes applied", scenario.interruptedAfter("intent-after", 3)},
                {"applied, not accepted", scenario.interruptedAfter("accepted-before")},
                {"accepted, not closed", scenario.interruptedAfter("accepted-after")}};
    }

    // What the next start does first: read the accepted listing and recover.
    const std::function<void(ProductionGameUpdater&)> recover =
        [this](ProductionGameUpdater& updater) {
            const auto envelope = ProductionGameUpdater::read(updater.current(),
                                                              ProductionGameUpdater::envelopeLimit);
            updater.recover(updater.parse(*envelope), scenario.fixture.pins());
        };

    // Failures, not durability, are under test: see withoutFlushes.
    ScopedFileCalls fast{withoutFlushes()};
    std::optional<ScopedFileCalls> copies = stagedBy(staging());
    UpdateScenario scenario{delivery(), width()};
    Releases releases = releasesOf(scenario);
    // Without it, the proof would not be of the delivery it names.
    void SetUp() override { expectDelivery(scenario, releases.traffic); }
};

TEST_P(FaultInjection, EachFailingCallOfAnInstallationEndsInAVerifiedReleaseAtTheNextStart) {
    ASSERT_NE(releases.old, releases.installed);
    const auto install = [&](ProductionGameUpdater& updater) { scenario.install(updater); };
    const auto outcomes = everyCallFailing(scenario.start, "installation", install);
    EXPECT_GT(outcomes.count("old release"), 0u);
    EXPECT_GT(outcomes.count("new release"), 0u);
    std::printf("fault injection: installation of %zu file calls, %s\n",
                callsOf(scenario.start, install), summary(outcomes).c_str());
}

TEST_P(FaultInjection, EachFailingCallOfARecoveryEndsInAVerifiedReleaseAtTheNextStart) {
    const auto stops = interruptedInstallations();
    std::map<std::string, std::size_t> outcomes;
    for (const auto& [name, interrupted] : stops) {
        for (const auto& [outcome, count] : everyCallFailing(interrupted, name, recover)) {
            outcomes[outcome] += count;
        }
    }
    EXPECT_GT(outcomes.count("old release"), 0u);
    EXPECT_GT(outcomes.count("new release"), 0u);
    std::printf("fault injection: recovery of %zu interrupted installations, %s\n", stops.size(),
                summary(outcomes).c_str());
}

// A disk that fills up at any write, before the commit point or after it, must never leave an
// installation that the next start cannot bring to a release while space is still short.
TEST_P(FaultInjection, ADiskFullFromEachWriteOfAnInstallationLeavesAReleaseTheNextStartReaches) {
    const auto install = [&](ProductionGameUpdater& updater) { scenario.install(updater); };
    const auto outcomes = everyWriteOnAFullDisk(scenario.start, "installation", install);
    EXPECT_GT(outcomes.count("old release"), 0u);
    EXPECT_GT(outcomes.count("new release"), 0u);
    std::printf("fault injection: installation on a disk full from each of its %zu writes, %s\n",
                writesOf(scenario, scenario.start, install), summary(outcomes).c_str());
}

TEST_P(FaultInjection, ADiskFullFromEachWriteOfARecoveryLeavesAReleaseTheNextStartReaches) {
    std::map<std::string, std::size_t> outcomes;
    for (const auto& [name, interrupted] : interruptedInstallations()) {
        for (const auto& [outcome, count] : everyWriteOnAFullDisk(interrupted, name, recover)) {
            outcomes[outcome] += count;
        }
    }
    EXPECT_GT(outcomes.count("old release"), 0u);
    EXPECT_GT(outcomes.count("new release"), 0u);
    std::printf(
        "fault injection: recovery of 4 interrupted installations on a disk full from each of its "
        "writes, %s\n",
        summary(outcomes).c_str());
}

class FaultInjectionRepair : public UpdateCaseTest {
  protected:
    // A repair of a fresh copy of the scenario's start, with `body` in force around it.
    template <typename Around>
    void repairCopy(const Location& state, Around&& around) {
        materialise(scenario.start, state);
        auto updater = scenario.updaterAt(state);
        around([&] { errorText([&] { scenario.repair(updater); }); });
    }

    ScopedFileCalls fast{withoutFlushes()};
    std::optional<ScopedFileCalls> copies = stagedBy(staging());
    RepairScenario scenario{delivery(), width()};
};

TEST_P(FaultInjectionRepair, EachFailingCallOfARepairEndsRepairedAtTheNextStartOrWhenAskedAgain) {
    std::size_t calls = 0;
    {
        TempDir copy;
        repairCopy(copy.path(), [&](const auto& repair) {
            const FailingFileCalls counter;
            repair();
            calls = counter.calls();
        });
    }
    ASSERT_GT(calls, 0u);
    std::map<std::string, std::size_t> outcomes;
    for (std::size_t k = 0; k < calls; ++k) {
        const int error = diskErrors[k % std::size(diskErrors)];
        TempDir copy;
        std::string failed;
        repairCopy(copy.path(), [&](const auto& repair) {
            const FailingFileCalls failing(k, error);
            repair();
            failed = failing.failed();
        });
        const std::string outcome = repairRestartOutcome(scenario, copy.path());
        EXPECT_TRUE(endsRepaired(outcome))
            << strerrorname_np(error) << " at call " << k << " (" << failed << "): " << outcome;
        ++outcomes[outcome];
    }
    std::printf("fault injection: repair of %zu file calls, %zu runs:%s\n", calls, calls,
                outcomeCounts(outcomes).c_str());
}

// The disk fills up at a write of the repair and stays full: the next start finishes a committed
// repair where links work, or refuses the damage as before; once space is freed, it ends repaired.
TEST_P(FaultInjectionRepair, ADiskFullFromEachWriteOfARepairEndsRepairedOnceSpaceIsFreed) {
    std::size_t writes = 0;
    {
        TempDir copy;
        repairCopy(copy.path(), [&](const auto& repair) {
            const FullDisk counter;
            repair();
            writes = counter.writes();
        });
    }
    std::map<std::string, std::size_t> outcomes;
    for (std::size_t k = 0; k <= writes; ++k) {
        TempDir copy;
        std::optional<FullDisk> disk;
        repairCopy(copy.path(), [&](const auto& repair) {
            disk.emplace(k);
            repair();
            disk->fill();
        });
        std::string outcome = repairRestartOutcome(scenario, copy.path());
        if (outcome.find(std::strerror(ENOSPC)) != std::string::npos) {
            disk.reset();
            outcome = repairRestartOutcome(scenario, copy.path()) + " once space was freed";
        }
        const bool repaired = endsRepaired(outcome) ||
                              outcome == "repaired when asked again once space was freed" ||
                              (staging() == Staging::copies &&
                               outcome == "repaired at the next start once space was freed");
        EXPECT_TRUE(repaired) << "disk full from write " << k << " of " << writes << ": "
                              << outcome;
        ++outcomes[outcome];
    }
    std::printf("fault injection: repair on a disk full from each of its %zu writes:%s\n", writes,
                outcomeCounts(outcomes).c_str());
}

}  // namespace
INSTANTIATE_TEST_SUITE_P(Staging, FaultInjection, everyUpdateCase(), updateCaseName);
INSTANTIATE_TEST_SUITE_P(Staging, FaultInjectionRepair, everyRepairCase(), updateCaseName);

}  // namespace velmora::test
