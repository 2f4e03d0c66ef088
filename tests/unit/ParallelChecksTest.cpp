/*
 * Checks how runChecks spreads numbered checks over workers and which failure it rethrows. Each
 * test passes a callback that records its index or throws for chosen ones, and looks at the
 * records once the call has returned. The rule behind the tests is that the lowest failing index
 * wins, whatever the number of workers, the timing or the start order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>

#include "updater/ParallelChecks.h"

namespace velmora {
namespace {

TEST(ParallelChecksAcrossThreadsTest, RunsEveryCheckOnceWhenNoneFails) {
    for (unsigned workers : {1u, 2u, 8u}) {
        SCOPED_TRACE(workers);
        // Atomic counters, as several workers may be counting at the same time.
        std::vector<std::atomic<int>> runs(100);
        runChecks(100, workers, [&](std::size_t i) { ++runs[i]; });
        for (const auto& count : runs) EXPECT_EQ(count.load(), 1);
    }
    runChecks(0, 4, [](std::size_t) { FAIL() << "no check to run"; });
}

TEST(ParallelChecksAcrossThreadsTest, ReportsTheFailureOfTheLowestIndexWhateverTheTiming) {
    // Later indices fail fast and early ones fail slowly, so a first-come report would be wrong.
    const std::set<std::size_t> failing{7, 19, 40, 41};
    // Thread timing differs from run to run, so the same failures are repeated to give a wrong
    // choice more chances to show.
    for (int round = 0; round < 20; ++round) {
        for (unsigned workers : {1u, 2u, 4u}) {
            std::string reported;
            try {
                runChecks(50, workers, [&](std::size_t i) {
                    if (!failing.contains(i)) return;
                    if (i == 7) std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    throw std::runtime_error("failed " + std::to_string(i));
                });
            } catch (const std::runtime_error& error) {
                reported = error.what();
            }
            EXPECT_EQ(reported, "failed 7") << "workers " << workers;
        }
    }
}

// A start order changes which checks begin first, never which failure is reported.
TEST(ParallelChecksAcrossThreadsTest, StartsInTheOrderGivenAndStillReportsTheLowestFailure) {
    const std::vector<std::size_t> order{4, 3, 2, 1, 0};
    std::vector<std::size_t> started;
    // With one worker the plain vector needs no lock, and the order of starts is fixed.
    runChecks(
        5, 1, [&](std::size_t i) { started.push_back(i); }, {}, {}, order);
    EXPECT_EQ(started, order);
    for (unsigned workers : {1u, 3u}) {
        std::string reported;
        // 99 is no index of these five checks, so the value shows whether the failure callback
        // ran.
        std::size_t told = 99;
        try {
            runChecks(
                5, workers,
                [](std::size_t i) {
                    // In the order 4, 3, 2, 1, 0 a single worker meets the failure of 3 first.
                    // Check 1 must still run, as it is lower, and its failure replaces that of 3.
                    if (i == 1 || i == 3) throw std::runtime_error("failed " + std::to_string(i));
                },
                [&](std::size_t i) { told = i; }, {}, order);
        } catch (const std::runtime_error& error) {
            reported = error.what();
        }
        EXPECT_EQ(reported, "failed 1") << "workers " << workers;
        EXPECT_EQ(told, 1u);
    }
}

TEST(ParallelChecksAcrossThreadsTest, StartsNoCheckAboveAKnownFailure) {
    std::atomic<std::size_t> highestStarted{0};
    EXPECT_THROW(runChecks(1000, 1,
                           [&](std::size_t i) {
                               // The load and the store are two separate steps, which is enough
                               // here because one worker runs the checks.
                               highestStarted = std::max(highestStarted.load(), i);
                               if (i == 3) throw std::runtime_error("stop");
                           }),
                 std::runtime_error);
    // Checks 0 to 3 start, the last one throws, and 4 to 999 are never begun.
    EXPECT_EQ(highestStarted.load(), 3u);
}

}  // namespace
}  // namespace velmora
