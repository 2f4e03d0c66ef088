// Stops an installation, and then a recovery, with SIGKILL at every durability point the code
// reports, and proves that the next start ends in the old or the new release, verified, with
// nothing in the download cache beyond its rules; also when the recovery runs on a disk that
// filled up during the installation, and when a file comes as a delta or as a resumed download.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>
#include <optional>

#include "tests/support/RepairScenario.h"
#include "tests/support/UpdateCases.h"
#include "tests/support/UpdateFixture.h"
#include "tests/support/UpdateScenario.h"

namespace velmora::test {
namespace {

// The update scenario, installed and recovered in place by its fixture's own updater.
struct Scenario {
    Scenario(Delivery delivery, unsigned width) : update(delivery, width) {}
    void install() { fixture.install(update.next, update.prior); }
    // What the update stage does at its next start: read the accepted listing, recover, verify.
    void restart() {
        const auto accepted = fixture.accepted();
        fixture.updater().recover(accepted, fixture.pins());
        fixture.updater().verify(accepted, fixture.pins());
    }

    UpdateScenario update;
    UpdateFixture& fixture = update.fixture;
};

// Every durability point `body` reports, in order.
std::vector<std::string> pointsOf(const std::function<void()>& body) {
    std::vector<std::string> points;
    ScopedObserver record([&](std::string_view point) { points.emplace_back(point); });
    body();
    return points;
}

// Runs `body` in a child process that kills itself right after its k-th durability point (counted
// from 1), and answers the point it died at, or nothing when it was not killed. Downloads on
// several threads may reach their points in another order in each run, so the point is the one of
// that run's own trace.
std::optional<std::string> killedAt(std::size_t k, const std::function<void()>& body) {
    int told[2];
    if (::pipe(told) != 0) return std::nullopt;
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(told[0]);
        std::atomic<std::size_t> seen = 0;
        durability::observe([&](std::string_view point) {
            if (++seen != k) return;
            [[maybe_unused]] const ssize_t wrote = ::write(told[1], point.data(), point.size());
            ::raise(SIGKILL);
        });
        try {
            body();
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    ::close(told[1]);
    std::string point;
    char piece[64];
    for (ssize_t got; (got = ::read(told[0], piece, sizeof piece)) > 0;) point.append(piece, got);
    ::close(told[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return std::nullopt;
    if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) return std::nullopt;
    return point;
}

// The point of the rename that makes update 3 the accepted one, counted from 1.
std::size_t acceptancePoint(const std::vector<std::string>& points) {
    auto before = std::find(points.begin(), points.end(), "accepted-before");
    return static_cast<std::size_t>(std::find(before, points.end(), "rename") - points.begin()) + 1;
}

// A killed process loses nothing that reached the kernel, so flushing to the disk proves nothing
// here and only slows the hundreds of runs down.
class CrashHarness : public UpdateCaseTest {
  protected:
    CrashHarness()
        : noFlush_([] {
              auto calls = FileCalls::system();
              calls.fsync = [](int) { return 0; };
              return calls;
          }()),
          copies_(stagedBy(staging())) {}

  private:
    ScopedFileCalls noFlush_;
    std::optional<ScopedFileCalls> copies_;
};

struct CountedRun {
    FolderState old;
    FolderState installed;
    std::vector<std::string> points;
};

// An installation that nothing stops, from the fixture's own updater: it must deliver as the
// scenario says and leave no cache behind.
CountedRun countingRun(Delivery delivery, unsigned width) {
    Scenario scenario(delivery, width);
    CountedRun releases{.old = scenario.fixture.snapshot(), .installed = {}, .points = {}};
    scenario.fixture.fetched.clear();
    scenario.fixture.ranged.clear();
    releases.points = pointsOf([&] { scenario.install(); });
    releases.installed = scenario.fixture.snapshot();
    expectDelivery(scenario.update,
                   {.whole = scenario.fixture.fetched, .ranges = scenario.fixture.ranged});
    EXPECT_FALSE(std::filesystem::exists(scenario.fixture.updater().root() / "cache"));
    return releases;
}

void expectRelease(Scenario& scenario, const CountedRun& releases, bool updated,
                   const std::string& where) {
    SCOPED_TRACE(where);
    EXPECT_EQ(errorText([&] { scenario.restart(); }), "(no error)");
    EXPECT_EQ(scenario.fixture.snapshot(), updated ? releases.installed : releases.old);
    EXPECT_EQ(scenario.fixture.accepted()->version, updated ? 3 : 2);
    EXPECT_FALSE(std::filesystem::exists(scenario.fixture.updater().transaction()));
    // What the next start's cleanup leaves of the cache.
    scenario.fixture.updater().removeLeftovers(scenario.fixture.pins());
    EXPECT_EQ(cacheProblem(scenario.fixture.updater(), scenario.update.next), "");
}

TEST_P(CrashHarness, EveryInstallPointEndsInTheOldOrTheNewVerifiedRelease) {
    const CountedRun releases = countingRun(delivery(), width());
    const auto& points = releases.points;
    ASSERT_NE(releases.old, releases.installed);
    EXPECT_EQ(releases.installed.at("engine.exe").mode, 0755u);
    for (const char* kind :
         {"mkdir", "rename", "unlink", "rmdir", "fsync-directory", "intent-before", "intent-after",
          "accepted-before", "accepted-after"}) {
        EXPECT_NE(std::find(points.begin(), points.end(), kind), points.end()) << kind;
    }
    const std::size_t accepted = acceptancePoint(points);
    ASSERT_LE(accepted, points.size());

    std::size_t visited = 0;
    for (std::size_t k = 1; k <= points.size(); ++k) {
        Scenario scenario(delivery(), width());
        const auto killed = killedAt(k, [&] { scenario.install(); });
        ASSERT_TRUE(killed) << "point " << k << " was not reached";
        const std::string where = "killed at point " + std::to_string(k) + " (" + *killed + ")";
        ++visited;
        expectRelease(scenario, releases, k >= accepted, where);
    }
    EXPECT_EQ(visited, points.size());
    std::printf("crash harness: killed the installation at %zu of %zu durability points\n", visited,
                points.size());
}

TEST_P(CrashHarness, RecoveryKilledAtEachOfItsPointsReachesTheSameVerifiedRelease) {
    const CountedRun releases = countingRun(delivery(), width());
    const auto& points = releases.points;
    const auto position = [&](const std::string& name) {
        return static_cast<std::size_t>(std::find(points.begin(), points.end(), name) -
                                        points.begin()) +
               1;
    };
    // Journal states that leave recovery work: committed with nothing applied, two changes applied,
    // everything applied but not accepted, and accepted but not cleaned up.
    const std::size_t intentDurable = position("intent-after");
    const std::vector<std::size_t> installStops{
        intentDurable, intentDurable + 4, position("accepted-before"), position("accepted-after")};

    std::size_t visited = 0;
    for (std::size_t stop : installStops) {
        const bool updated = stop >= acceptancePoint(points);
        Scenario counted(delivery(), width());
        ASSERT_TRUE(killedAt(stop, [&] { counted.install(); }));
        const auto recoveryPoints = pointsOf([&] { counted.restart(); });
        ASSERT_FALSE(recoveryPoints.empty());

        for (std::size_t k = 1; k <= recoveryPoints.size(); ++k) {
            Scenario scenario(delivery(), width());
            ASSERT_TRUE(killedAt(stop, [&] { scenario.install(); })) << "point " << stop;
            const auto killed = killedAt(k, [&] { scenario.restart(); });
            ASSERT_TRUE(killed) << "recovery's point " << k << " was not reached";
            const std::string where = "installation killed at point " + std::to_string(stop) +
                                      ", recovery killed at its point " + std::to_string(k) + " (" +
                                      *killed + ")";
            ++visited;
            expectRelease(scenario, releases, updated, where);
        }
    }
    std::printf("crash harness: killed recovery at %zu durability points\n", visited);
}

// The disk fills up at a write of the installation and stays full. The next start's recovery is
// killed at each of its points, and the start after it, with space still short, must end in a
// release.
TEST_P(CrashHarness, OnADiskFullFromEachWriteRecoveryKilledAtEachOfItsPointsLeavesARelease) {
    const UpdateScenario scenario(delivery(), width());
    const Releases releases = releasesOf(scenario);
    expectDelivery(scenario, releases.traffic);
    const std::size_t writes =
        writesOf(scenario, scenario.start,
                 [&](ProductionGameUpdater& updater) { scenario.install(updater); });
    std::size_t visited = 0;
    std::map<std::string, std::size_t> outcomes;
    for (std::size_t k = 0; k <= writes; ++k) {
        DiskImage failed;
        {
            TempDir copy;
            materialise(scenario.start, copy.path());
            const FullDisk disk(k);
            auto updater = scenario.updaterAt(copy.path());
            errorText([&] { scenario.install(updater); });
            failed = captureImage(copy.path());
        }
        const auto restart = [&](const Location& state) {
            restartOutcome(scenario, releases, state);
        };
        std::vector<std::string> points;
        {
            TempDir copy;
            materialise(failed, copy.path());
            FullDisk full;
            full.fill();
            points = pointsOf([&] { restart(copy.path()); });
        }
        for (std::size_t j = 1; j <= points.size(); ++j) {
            TempDir copy;
            materialise(failed, copy.path());
            std::optional<FullDisk> disk(std::in_place);
            disk->fill();
            const auto killed = killedAt(j, [&] { restart(copy.path()); });
            ASSERT_TRUE(killed) << "recovery's point " << j << " was not reached";
            const std::string where = "disk full from write " + std::to_string(k) +
                                      ", recovery killed at its point " + std::to_string(j) + " (" +
                                      *killed + ")";
            const std::string outcome = restartOnFullDisk(scenario, releases, copy.path(), disk);
            EXPECT_TRUE(endsInARelease(outcome, staging() == Staging::links))
                << where << ": " << outcome;
            ++visited;
            ++outcomes[outcome];
        }
    }
    std::printf(
        "crash harness: on a disk full from each of %zu writes, killed recovery at %zu "
        "durability points:%s\n",
        writes + 1, visited, outcomeCounts(outcomes).c_str());
}

// A repair killed at each of its points, and then the recovery of one killed after its commit
// point, at each of that recovery's points: the next start finishes the repair, or refuses the
// damage exactly as before it, and a repair asked for again mends it.
class CrashHarnessRepair : public CrashHarness {
  protected:
    // A repair of a fresh copy of the scenario's start, killed at its k-th point.
    std::optional<std::string> repairKilledAt(std::size_t k, const Location& state) {
        materialise(scenario.start, state);
        return killedAt(k, [&] {
            auto updater = scenario.updaterAt(state);
            scenario.repair(updater);
        });
    }

    const RepairScenario scenario{delivery(), width()};
};

TEST_P(CrashHarnessRepair, EveryRepairPointEndsRepairedAtTheNextStartOrWhenAskedAgain) {
    std::vector<std::string> points;
    {
        TempDir copy;
        materialise(scenario.start, copy.path());
        Traffic traffic;
        auto updater = scenario.updaterAt(copy.path(), &traffic);
        points = pointsOf([&] { scenario.repair(updater); });
        expectRepairDelivery(scenario, traffic);
        EXPECT_EQ(gameFiles(updater.game()), scenario.repaired);
    }
    for (const char* kind :
         {"rename", "unlink", "rmdir", "fsync-directory", "intent-before", "intent-after"}) {
        EXPECT_NE(std::find(points.begin(), points.end(), kind), points.end()) << kind;
    }
    std::map<std::string, std::size_t> outcomes;
    for (std::size_t k = 1; k <= points.size(); ++k) {
        TempDir copy;
        const auto killed = repairKilledAt(k, copy.path());
        ASSERT_TRUE(killed) << "point " << k << " was not reached";
        const std::string outcome = repairRestartOutcome(scenario, copy.path());
        EXPECT_TRUE(endsRepaired(outcome))
            << "killed at point " << k << " (" << *killed << "): " << outcome;
        ++outcomes[outcome];
    }
    EXPECT_EQ(outcomes.size(), 2u) << outcomeCounts(outcomes);
    std::printf("crash harness: killed the repair at %zu durability points:%s\n", points.size(),
                outcomeCounts(outcomes).c_str());
}

TEST_P(CrashHarnessRepair, RecoveryOfARepairKilledAtEachOfItsPointsEndsRepaired) {
    std::vector<std::string> points;
    {
        TempDir copy;
        materialise(scenario.start, copy.path());
        auto updater = scenario.updaterAt(copy.path());
        points = pointsOf([&] { scenario.repair(updater); });
    }
    const std::size_t committed = static_cast<std::size_t>(
        std::find(points.begin(), points.end(), "intent-after") - points.begin() + 1);
    std::size_t visited = 0;
    // Committed with nothing applied, and two points and four points further on.
    for (const std::size_t stop : {committed, committed + 2, committed + 4}) {
        std::vector<std::string> recoveryPoints;
        {
            TempDir copy;
            ASSERT_TRUE(repairKilledAt(stop, copy.path()));
            recoveryPoints = pointsOf([&] { repairRestartOutcome(scenario, copy.path()); });
        }
        ASSERT_FALSE(recoveryPoints.empty());
        for (std::size_t k = 1; k <= recoveryPoints.size(); ++k) {
            TempDir copy;
            ASSERT_TRUE(repairKilledAt(stop, copy.path()));
            const auto killed = killedAt(k, [&] { repairRestartOutcome(scenario, copy.path()); });
            ASSERT_TRUE(killed) << "recovery's point " << k << " was not reached";
            EXPECT_EQ(repairRestartOutcome(scenario, copy.path()), "repaired at the next start")
                << "repair killed at point " << stop << ", recovery at its point " << k << " ("
                << *killed << ")";
            ++visited;
        }
    }
    std::printf("crash harness: killed the recovery of a repair at %zu durability points\n",
                visited);
}

}  // namespace
INSTANTIATE_TEST_SUITE_P(Staging, CrashHarness, everyUpdateCase(), updateCaseName);
INSTANTIATE_TEST_SUITE_P(Staging, CrashHarnessRepair, everyRepairCase(), updateCaseName);

}  // namespace velmora::test
