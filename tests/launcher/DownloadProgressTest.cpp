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

TEST(DownloadProgressTest, TheLineShowsWhatCameOfWhatMustComeThenTheRateTheTimeLeftAndWhatIsHere) {
    const std::int64_t here = 322 * MB;
    struct Case {
        DownloadState state;
        std::string text;
    };
    const Case cases[] = {
        {{312 * MB, 1'500'000'000, 0, 24e6, false},
         "312 MB of 1.5 GB \u00b7 24 MB/s \u00b7 about 50 s left"},
        // Before a byte has come and without a rate yet: what there is to download.
        {{0, 1'610'612'736, 0, std::nullopt, false}, "1.6 GB to download"},
        {{0, 8'300'000, here, std::nullopt, false},
         "8.3 MB to download \u00b7 322 MB already here"},
        {{312 * MB, 1'500'000'000, 0, std::nullopt, false}, "312 MB of 1.5 GB"},
        // What came is rounded down: the total shows only once it has all come.
        {{1'499'999'999, 1'500'000'000, 0, 24e6, false},
         "1.4 GB of 1.5 GB \u00b7 24 MB/s \u00b7 about 1 s left"},
        {{1'500'000'000, 1'500'000'000, 0, 24e6, false}, "1.5 GB of 1.5 GB \u00b7 24 MB/s"},
        {{5 * MB, 64 * MB, 0, 0.0, false}, "5.0 MB of 64 MB \u00b7 0 B/s"},
        // Nothing came for a while: the server is waited for, with no rate and no time left.
        {{5 * MB, 64 * MB, 0, 2e6, true},
         "5.0 MB of 64 MB \u00b7 Waiting for the update server\u2026"},
        {{5 * MB, 64 * MB, here, 0.0, true},
         "5.0 MB of 64 MB \u00b7 Waiting for the update server\u2026 \u00b7 322 MB already here"},
        // What is here never counts in the rate or the time left.
        {{1'200'000, 8'300'000, here, 2.5e6, false},
         "1.2 MB of 8.3 MB \u00b7 2.5 MB/s \u00b7 about 3 s left \u00b7 322 MB already here"},
        {{700 * kB, 67'108'864, 0, 262'144.0, false},
         "700 kB of 67 MB \u00b7 262 kB/s \u00b7 about 4 min left"},
        {{10 * kB, 16 * GB, 0, 1.5e6, false},
         "10 kB of 16 GB \u00b7 1.5 MB/s \u00b7 about 2 h 58 min left"},
        // The listing, whose size is not known while it arrives: no total and no time left.
        {{2 * kB, std::nullopt, 0, 1666.0, false}, "2.0 kB \u00b7 1.7 kB/s"},
        {{1999, std::nullopt, 0, std::nullopt, false}, "1.9 kB"},
        {{12 * kB, std::nullopt, 0, 0.0, true}, "12 kB \u00b7 Waiting for the update server\u2026"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(downloadProgressText(c.state), c.text);
    }
    EXPECT_EQ(checkProgressText(1'249'999'999, 3'400'000'000), "1.2 GB of 3.4 GB checked");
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

// What the counter shows as the updater tells it, by a clock of the test's: what is here already
// apart from what came, a rate of the network's bytes alone that keeps time with the ticks, and the
// server waited for once nothing came for three seconds.
TEST(DownloadProgressCounterTest, ShowsWhatCameApartFromWhatIsHereAndKeepsTimeWithTheTicks) {
    double now = 0;
    std::vector<std::pair<std::optional<int>, std::string>> shown;
    int ended = 0;
    DownloadProgressCounter counter(
        [&](std::optional<int> steps, const std::string& text) { shown.emplace_back(steps, text); },
        [&] { ++ended; });
    counter.setClock([&] { return now; });
    const auto observer = counter.observer();
    struct Step {
        double at;
        std::function<void()> event;
        std::optional<int> steps;
        std::string text;
    };
    const Step steps[] = {
        {0.0,
         [&] {
             observer.began();
             observer.started(1, 1000);
         },
         0, "1.0 kB to download"},
        {0.5,
         [&] {
             observer.reused(400);
             observer.tick();
         },
         400, "600 B to download \u00b7 400 B already here"},
        {1.0, [&] { observer.arrived(100); }, 500,
         "100 B of 600 B \u00b7 100 B/s \u00b7 about 5 s left \u00b7 400 B already here"},
        // A delta gave way to the whole file: what it told is done no longer.
        {1.5,
         [&] {
             observer.dropped(100, 400);
             observer.tick();
         },
         0, "0 B of 1.0 kB \u00b7 66 B/s \u00b7 about 15 s left"},
        {5.0, [&] { observer.tick(); }, 0,
         "0 B of 1.0 kB \u00b7 Waiting for the update server\u2026"},
        // Every byte that came counts in the rate, dropped ones too: they came over the line.
        {5.5, [&] { observer.arrived(1000); }, 1000, "1.0 kB of 1.0 kB \u00b7 220 B/s"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.text);
        now = step.at;
        const std::size_t before = shown.size();
        step.event();
        ASSERT_EQ(shown.size(), before + 1);
        EXPECT_EQ(shown.back().first, step.steps);
        EXPECT_EQ(shown.back().second, step.text);
    }
    observer.finished({});
    EXPECT_EQ(ended, 1);
}

TEST(DownloadProgressCounterTest, ACheckShowsItsBarOnceItHasRunForASecond) {
    double now = 0;
    std::vector<std::pair<std::optional<int>, std::string>> shown;
    int ended = 0;
    DownloadProgressCounter counter(
        [&](std::optional<int> steps, const std::string& text) { shown.emplace_back(steps, text); },
        [&] { ++ended; });
    counter.setClock([&] { return now; });
    const auto checks = counter.checks();
    checks.started(3400 * MB);
    now = 0.5;
    checks.checked(1200 * MB);
    EXPECT_TRUE(shown.empty());
    now = 1.2;
    checks.checked(100 * MB);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown.back(),
              (std::pair<std::optional<int>, std::string>{382, "1.3 GB of 3.4 GB checked"}));
    checks.finished();
    EXPECT_EQ(ended, 1);
    // A check too short to show anything ends without a word.
    checks.started(MB);
    checks.checked(MB);
    checks.finished();
    EXPECT_EQ(ended, 1);
}

}  // namespace
}  // namespace velmora
