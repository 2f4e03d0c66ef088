// Makes each file call of an installation, and then of a recovery, fail in turn as a full or
// failing disk would, and proves that the next start of the update stage still ends in a verified
// release, or refuses with one of recovery's own errors.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "tests/support/FailingFileCalls.h"
#include "tests/support/UpdateScenario.h"
#include "tests/support/WithoutFlushes.h"

namespace velmora::test {
namespace {

const int diskErrors[] = {EIO, ENOSPC, EINTR};

struct Releases {
    FolderState old;
    FolderState installed;
};

bool allowed(const std::string& outcome) {
    return outcome == "old release" || outcome == "new release" || recoveryErrors().contains(outcome);
}

std::string summary(const std::map<std::string, std::size_t>& outcomes) {
    std::string text;
    for (const auto& [outcome, count] : outcomes) text += " " + std::to_string(count) + " " + outcome + ";";
    return text;
}

// Durability points of an installation with the number of file calls made before each.
std::vector<std::pair<std::string, std::size_t>> installPoints(Releases& releases) {
    UpdateScenario scenario;
    releases.old = gameFiles(scenario.fixture.game());
    std::vector<std::pair<std::string, std::size_t>> points;
    {
        FailingFileCalls counter;
        ScopedObserver observe([&](std::string_view point) { points.emplace_back(point, counter.calls()); });
        scenario.install();
    }
    releases.installed = gameFiles(scenario.fixture.game());
    return points;
}

std::size_t callsOf(const std::function<void()>& body) {
    FailingFileCalls counter;
    body();
    return counter.calls();
}

TEST(FaultInjection, EachFailingCallOfAnInstallationEndsInAVerifiedReleaseAtTheNextStart) {
    ScopedFileCalls fast(withoutFlushes());
    Releases releases;
    installPoints(releases);
    ASSERT_NE(releases.old, releases.installed);
    const std::size_t calls = [] {
        UpdateScenario scenario;
        return callsOf([&] { scenario.install(); });
    }();

    std::map<std::string, std::size_t> outcomes;
    std::size_t runs = 0;
    for (int error : diskErrors) {
        for (std::size_t k = 0; k < calls; ++k) {
            UpdateScenario scenario;
            std::string failed;
            {
                FailingFileCalls failing(k, error);
                errorText([&] { scenario.install(); });
                failed = failing.failed();
            }
            const std::string where = std::string(strerrorname_np(error)) + " at call " + std::to_string(k) + " (" + failed + ")";
            ASSERT_FALSE(failed.empty()) << where << " was not reached";
            const std::string outcome = restartOutcome(scenario, releases.old, releases.installed, scenario.fixture.state());
            EXPECT_TRUE(allowed(outcome)) << where << ": " << outcome;
            ++outcomes[outcome];
            ++runs;
        }
    }
    EXPECT_EQ(runs, 3 * calls);
    EXPECT_GT(outcomes["old release"], 0u);
    EXPECT_GT(outcomes["new release"], 0u);
    std::printf("fault injection: installation of %zu file calls, %zu failed runs:%s\n", calls, runs,
                summary(outcomes).c_str());
}

TEST(FaultInjection, EachFailingCallOfARecoveryEndsInAVerifiedReleaseAtTheNextStart) {
    ScopedFileCalls fast(withoutFlushes());
    Releases releases;
    const auto points = installPoints(releases);
    const auto callsAt = [&](const std::string& name, std::size_t after = 0) {
        auto found = std::find_if(points.begin(), points.end(), [&](const auto& point) { return point.first == name; });
        EXPECT_LT(static_cast<std::size_t>(found - points.begin()) + after, points.size()) << name;
        return (found + static_cast<std::ptrdiff_t>(after))->second;
    };
    // Installations stopped by a failing call right after these points leave recovery work: the
    // intent committed with nothing applied, two changes applied, everything applied but not
    // accepted, and accepted but not cleaned up.
    const std::vector<std::pair<std::string, std::size_t>> stops{
        {"committed", callsAt("intent-after")}, {"two changes applied", callsAt("intent-after", 4)},
        {"applied, not accepted", callsAt("accepted-before")}, {"accepted, not closed", callsAt("accepted-after")}};

    std::map<std::string, std::size_t> outcomes;
    std::size_t runs = 0;
    for (const auto& [stopName, stop] : stops) {
        const auto interrupted = [stop] {
            auto scenario = std::make_unique<UpdateScenario>();
            FailingFileCalls failing(stop, EIO);
            EXPECT_NE(errorText([&] { scenario->install(); }), "(no error)");
            return scenario;
        };
        const std::size_t calls = [&] {
            auto scenario = interrupted();
            const auto accepted = scenario->fixture.accepted();
            return callsOf([&] { scenario->fixture.updater().recover(accepted, scenario->fixture.pins()); });
        }();
        ASSERT_GT(calls, 0u) << stopName;
        for (int error : diskErrors) {
            for (std::size_t k = 0; k < calls; ++k) {
                auto scenario = interrupted();
                const auto accepted = scenario->fixture.accepted();
                std::string failed;
                {
                    FailingFileCalls failing(k, error);
                    errorText([&] { scenario->fixture.updater().recover(accepted, scenario->fixture.pins()); });
                    failed = failing.failed();
                }
                const std::string where = stopName + ", " + strerrorname_np(error) + " at recovery call " +
                                          std::to_string(k) + " (" + failed + ")";
                ASSERT_FALSE(failed.empty()) << where << " was not reached";
                const std::string outcome = restartOutcome(*scenario, releases.old, releases.installed, scenario->fixture.state());
                EXPECT_TRUE(allowed(outcome)) << where << ": " << outcome;
                ++outcomes[outcome];
                ++runs;
            }
        }
    }
    std::printf("fault injection: %zu failed recovery runs from %zu interrupted installations:%s\n", runs,
                stops.size(), summary(outcomes).c_str());
}

}  // namespace
}  // namespace velmora::test
