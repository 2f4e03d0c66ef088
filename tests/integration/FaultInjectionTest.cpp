// Makes each file call of an installation, and then of a recovery, fail in turn as a full or
// failing disk would, and proves that the next start of the update stage still ends in a verified
// release, or refuses with one of recovery's own errors.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>

#include "tests/support/FailingFileCalls.h"
#include "tests/support/UpdateScenario.h"
#include "tests/support/WithoutLinks.h"
#include "tests/support/WithoutFlushes.h"

namespace velmora::test {
namespace {

// The errors take turns over the calls. An interrupted read or write is retried by the
// primitives; any other interrupted call is a failure like the two others.
const int diskErrors[] = {EIO, ENOSPC, EINTR};

class FaultInjection : public testing::TestWithParam<Staging> {
protected:
    bool allowed(const std::string& outcome) const {
        return outcome == "old release" || outcome == "new release" || recoveryErrors().contains(outcome);
    }

    // Runs `body` over a fresh copy of `image` with file call `k` failing with `error`, then starts
    // the update stage again on that copy; answers the failed call's name and the outcome.
    std::pair<std::string, std::string> failOnce(const DiskImage& image, std::size_t k, int error,
                                                 const std::function<void(const ProductionGameUpdater&)>& body) {
        TempDir copy;
        materialise(image, copy.path());
        const auto updater = scenario.updaterAt(copy.path());
        std::string failed;
        {
            FailingFileCalls failing(k, error);
            errorText([&] { body(updater); });
            failed = failing.failed();
        }
        return {failed, restartOutcome(scenario, releases, copy.path())};
    }

    std::size_t callsOf(const DiskImage& image, const std::function<void(const ProductionGameUpdater&)>& body) {
        TempDir copy;
        materialise(image, copy.path());
        const auto updater = scenario.updaterAt(copy.path());
        FailingFileCalls counter;
        body(updater);
        return counter.calls();
    }

    // Fails every call of `body` in turn, the disk errors taking turns; answers the outcomes by kind.
    std::map<std::string, std::size_t> everyCallFailing(const DiskImage& image, const std::string& what,
                                                        const std::function<void(const ProductionGameUpdater&)>& body) {
        const std::size_t calls = callsOf(image, body);
        EXPECT_GT(calls, 0u) << what;
        std::map<std::string, std::size_t> outcomes;
        for (std::size_t k = 0; k < calls; ++k) {
            const int error = diskErrors[k % std::size(diskErrors)];
            const auto [failed, outcome] = failOnce(image, k, error, body);
            const std::string where =
                what + ": " + strerrorname_np(error) + " at call " + std::to_string(k) + " (" + failed + ")";
            EXPECT_FALSE(failed.empty()) << where << " was not reached";
            EXPECT_TRUE(allowed(outcome)) << where << ": " << outcome;
            ++outcomes[outcome];
        }
        return outcomes;
    }

    static std::string summary(const std::map<std::string, std::size_t>& outcomes) {
        std::size_t runs = 0;
        for (const auto& [outcome, count] : outcomes) runs += count;
        return std::to_string(runs) + " runs:" + outcomeCounts(outcomes);
    }

    // Failures, not durability, are under test: see withoutFlushes.
    ScopedFileCalls fast{withoutFlushes()};
    std::optional<ScopedFileCalls> copies = stagedBy(GetParam());
    UpdateScenario scenario;
    Releases releases = releasesOf(scenario);
};

TEST_P(FaultInjection, EachFailingCallOfAnInstallationEndsInAVerifiedReleaseAtTheNextStart) {
    ASSERT_NE(releases.old, releases.installed);
    const auto install = [&](const ProductionGameUpdater& updater) { scenario.install(updater); };
    const auto outcomes = everyCallFailing(scenario.start, "installation", install);
    EXPECT_GT(outcomes.count("old release"), 0u);
    EXPECT_GT(outcomes.count("new release"), 0u);
    std::printf("fault injection: installation of %zu file calls, %s\n", callsOf(scenario.start, install),
                summary(outcomes).c_str());
}

TEST_P(FaultInjection, EachFailingCallOfARecoveryEndsInAVerifiedReleaseAtTheNextStart) {
    // Installations stopped by a failing call right after these points leave recovery work: the
    // intent committed with nothing applied, two changes applied, everything applied but not
    // accepted, and accepted but not cleaned up.
    const std::vector<std::pair<std::string, DiskImage>> stops{
        {"committed", scenario.interruptedAfter("intent-after")},
        {"two changes applied", scenario.interruptedAfter("intent-after", 3)},
        {"applied, not accepted", scenario.interruptedAfter("accepted-before")},
        {"accepted, not closed", scenario.interruptedAfter("accepted-after")}};

    std::map<std::string, std::size_t> outcomes;
    for (const auto& [name, interrupted] : stops) {
        const auto recover = [&](const ProductionGameUpdater& updater) {
            const auto envelope = ProductionGameUpdater::read(updater.current(), ProductionGameUpdater::envelopeLimit);
            updater.recover(updater.parse(*envelope), scenario.fixture.pins());
        };
        for (const auto& [outcome, count] : everyCallFailing(interrupted, name, recover)) {
            outcomes[outcome] += count;
        }
    }
    EXPECT_GT(outcomes.count("old release"), 0u);
    EXPECT_GT(outcomes.count("new release"), 0u);
    std::printf("fault injection: recovery of %zu interrupted installations, %s\n", stops.size(),
                summary(outcomes).c_str());
}

}  // namespace
INSTANTIATE_TEST_SUITE_P(Staging, FaultInjection, testing::Values(Staging::links, Staging::copies),
                         stagingName);

}  // namespace velmora::test
