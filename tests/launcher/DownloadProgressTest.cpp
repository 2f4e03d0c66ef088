// The line under the download bar, as a table: sizes, rates and times left, with explicit
// times instead of a clock; and what the bar counts as done.
#include <gtest/gtest.h>

#include <functional>

#include "main/DownloadProgress.h"
#include "main/DownloadProgressCounter.h"

namespace velmora {
namespace {

constexpr std::int64_t kB = 1000;
constexpr std::int64_t MB = 1000 * kB;
constexpr std::int64_t GB = 1000 * MB;

TEST(DownloadProgressTest, SizesAreDecimalWithOneDecimalBelowTen) {
    struct Case {
        std::int64_t bytes;
        std::string nearest;
        std::string down;
    };
    const Case cases[] = {
        {0, "0 B", "0 B"},
        {999, "999 B", "999 B"},
        {1000, "1.0 kB", "1.0 kB"},
        {1049, "1.0 kB", "1.0 kB"},
        {1050, "1.1 kB", "1.0 kB"},
        {9949, "9.9 kB", "9.9 kB"},
        {9950, "10 kB", "9.9 kB"},
        {9999, "10 kB", "9.9 kB"},
        {312 * MB, "312 MB", "312 MB"},
        {312 * MB + 600 * kB, "313 MB", "312 MB"},
        {999 * MB + 499 * kB, "999 MB", "999 MB"},
        // What would read 1000 of a unit reads 1.0 of the next.
        {999 * MB + 500 * kB, "1.0 GB", "999 MB"},
        {1'500'000'000, "1.5 GB", "1.5 GB"},
        {1'610'612'736, "1.6 GB", "1.6 GB"},
        {1'649'999'999, "1.6 GB", "1.6 GB"},
        {1'650'000'000, "1.7 GB", "1.6 GB"},
        {64 * 1'048'576, "67 MB", "67 MB"},
        {1000 * GB, "1.0 TB", "1.0 TB"},
        {std::numeric_limits<std::int64_t>::max(), "9.2 EB", "9.2 EB"},
        {-5, "0 B", "0 B"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(decimalSize(c.bytes), c.nearest);
        EXPECT_EQ(decimalSize(c.bytes, true), c.down);
    }
}

TEST(DownloadProgressTest, TimeLeftIsRoundedUpToStepsThatFitItsSize) {
    const std::pair<double, std::string> cases[] = {
        {0.2, "about 1 s left"},
        {1.0, "about 1 s left"},
        {9.1, "about 10 s left"},
        {10.0, "about 10 s left"},
        {10.5, "about 15 s left"},
        {49.5, "about 50 s left"},
        {55.0, "about 55 s left"},
        {55.5, "about 1 min left"},
        {89.0, "about 1 min left"},
        {90.0, "about 2 min left"},
        {59 * 60 + 29.0, "about 59 min left"},
        {59 * 60 + 31.0, "about 1 h left"},
        {3600 + 20 * 60, "about 1 h 20 min left"},
        {25 * 3600 + 59, "about 25 h 1 min left"},
    };
    for (const auto& [seconds, text] : cases) {
        SCOPED_TRACE(seconds);
        EXPECT_EQ(timeLeft(seconds), text);
    }
}

TEST(DownloadProgressTest, TheLineShowsDoneOfTotalThenTheRateAndTheTimeLeftOnceKnown) {
    struct Case {
        std::int64_t done;
        std::optional<std::int64_t> total;
        std::optional<double> rate;
        std::string text;
    };
    const Case cases[] = {
        {312 * MB, 1'500'000'000, 24e6, "312 MB of 1.5 GB \u00b7 24 MB/s \u00b7 about 50 s left"},
        // No rate yet: neither rate nor time left.
        {0, 1'610'612'736, std::nullopt, "0 B of 1.6 GB"},
        {312 * MB, 1'500'000'000, std::nullopt, "312 MB of 1.5 GB"},
        // Done is rounded down: the total shows only once it has all arrived.
        {1'499'999'999, 1'500'000'000, 24e6,
         "1.4 GB of 1.5 GB \u00b7 24 MB/s \u00b7 about 1 s left"},
        {1'500'000'000, 1'500'000'000, 24e6, "1.5 GB of 1.5 GB \u00b7 24 MB/s"},
        // A stalled download: a rate of nothing and no time left.
        {5 * MB, 64 * MB, 0.0, "5.0 MB of 64 MB \u00b7 0 B/s"},
        {700 * kB, 67'108'864, 262'144.0,
         "700 kB of 67 MB \u00b7 262 kB/s \u00b7 about 4 min left"},
        {0, 0, 1.0, "0 B of 0 B \u00b7 1 B/s"},
        {10 * kB, 16 * GB, 1.5e6, "10 kB of 16 GB \u00b7 1.5 MB/s \u00b7 about 2 h 58 min left"},
        // The listing, whose size is not known while it arrives: no total and no time left.
        {2 * kB, std::nullopt, 1666.0, "2.0 kB \u00b7 1.7 kB/s"},
        {1999, std::nullopt, std::nullopt, "1.9 kB"},
        {0, std::nullopt, 0.0, "0 B \u00b7 0 B/s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(downloadProgressText(c.done, c.total, c.rate), c.text);
    }
}

TEST(DownloadProgressTest, TheRateIsTakenOverTheLastFewSecondsOnceASecondHasPassed) {
    RateMeter meter;
    EXPECT_EQ(meter.rate(), std::nullopt);
    meter.sample(100.0, 0);
    EXPECT_EQ(meter.rate(), std::nullopt);
    meter.sample(100.5, 10 * MB);
    EXPECT_EQ(meter.rate(), std::nullopt);
    meter.sample(101.0, 24 * MB);
    EXPECT_DOUBLE_EQ(*meter.rate(), 24e6);
    // Faster for the last five seconds: the first second drops out of the window.
    for (int second = 2; second <= 7; ++second)
        meter.sample(100.0 + second, 24 * MB + (second - 1) * 50 * MB);
    EXPECT_DOUBLE_EQ(*meter.rate(), 50e6);
    // Nothing for half the window, then for all of it.
    meter.sample(109.5, 24 * MB + 6 * 50 * MB);
    EXPECT_DOUBLE_EQ(*meter.rate(), 150e6 / 5.5);
    meter.sample(112.0, 24 * MB + 6 * 50 * MB);
    EXPECT_DOUBLE_EQ(*meter.rate(), 0.0);
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// A file built from its predecessor: what it copied is done as much as what arrived, and what a
// delta built before it gave way to the whole file is done no longer.
TEST(DownloadProgressCounterTest, ReusedBytesAreDoneAndDroppedBytesNoLonger) {
    double now = 0;
    std::vector<std::optional<int>> shown;
    DownloadProgressCounter counter(
        [&](std::optional<int> steps, const std::string&) { shown.push_back(steps); }, [] {});
    counter.setClock([&] { return now; });
    const auto observer = counter.observer();
    observer.began();
    observer.started(1, 1000);
    struct Step {
        std::function<void()> event;
        std::optional<int> steps;  // what the bar shows after it, if anything new
    };
    const Step steps[] = {
        {[&] { observer.reused(400); }, 400},           {[&] { observer.arrived(100); }, 500},
        {[&] { observer.dropped(500); }, std::nullopt}, {[&] { observer.arrived(600); }, 600},
        {[&] { observer.reused(400); }, 1000},
    };
    for (const auto& step : steps) {
        const std::size_t before = shown.size();
        now += 1;
        step.event();
        if (step.steps) {
            ASSERT_EQ(shown.size(), before + 1);
            EXPECT_EQ(shown.back(), step.steps);
        } else {
            EXPECT_EQ(shown.size(), before);
        }
    }
}

}  // namespace
}  // namespace velmora
