// Files fetched several at once by the one download runner: the observer and the log still hear of
// them only on the updater's thread, and the first failure, the user's cancellation or the
// deadline stops every download under way, with its one reason, at every width.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "tests/support/UpdateFixture.h"

namespace velmora::test {
namespace {

using Updater = ProductionGameUpdater;
using namespace std::chrono_literals;

constexpr unsigned width = 4;
constexpr int fileCount = 12;

std::vector<GameFile> smallFiles() {
    std::vector<GameFile> files;
    for (int n = 0; n < fileCount; ++n) {
        files.push_back({"data/Sound/voice-" + std::to_string(n) + ".ogg",
                         "voice line " + std::to_string(n) + " of update 2"});
    }
    return files;
}

// How a file's fetch behaves on the fake server.
enum class Serve { body, hangUntilStopped, refuse };

class DownloadRunnerTest : public ::testing::Test {
  public:
    // The user's cancellation, as a download that is under way sees it.
    void cancel() {
        {
            std::lock_guard lock(mutex);
            cancelledAt = std::chrono::steady_clock::now();
        }
        cancelled = true;
    }

  protected:
    DownloadRunnerTest() {
        fixture.served["mac.json"] = fixture.publish(2, smallFiles(), {}).envelope;
        for (const auto& file : smallFiles())
            bytes += static_cast<std::int64_t>(file.content.size());
    }

    // Serves the file as `serving` says of the fetch that starts `order`-th, counting the fetches
    // in flight; the first ones wait until `width` of them are in flight at once, so that one at
    // a time shows as a failure.
    void fetch(const std::string& name, const std::stop_token& stop, const Updater::Sink& sink) {
        std::size_t order = 0;
        {
            std::unique_lock lock(mutex);
            order = fetched.size();
            fetched.push_back(name);
            mostInFlight = std::max(mostInFlight, ++inFlight);
            changed.notify_all();
            changed.wait_for(lock, 5s, [&] { return mostInFlight >= width; });
        }
        const Serve how = serving(order);
        if (how == Serve::refuse) {
            leave();
            throw Updater::Invalid("Unexpected update server response.", FailureReason::httpStatus);
        }
        if (how == Serve::hangUntilStopped) {
            const auto giveUp = std::chrono::steady_clock::now() + 5s;
            while (!stop.stop_requested() && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::sleep_for(2ms);
            seeStop();
            leave();
            if (!stop.stop_requested()) {
                neverStopped = true;
                return;
            }
            throw Updater::Invalid("Update cancelled.", FailureReason::cancelled);
        }
        const Bytes& body = fixture.served.at(name);
        for (std::size_t at = 0; at < body.size(); at += 4) {
            sink(std::span(body).subspan(at, std::min<std::size_t>(4, body.size() - at)));
        }
        leave();
    }

    void leave() {
        std::lock_guard lock(mutex);
        --inFlight;
    }

    // The longest any download took to see the user's cancellation.
    void seeStop() {
        const auto at = std::chrono::steady_clock::now();
        std::lock_guard lock(mutex);
        if (cancelledAt) slowestToSee = std::max(slowestToSee, at - *cancelledAt);
    }

    void onUpdaterThread() {
        if (std::this_thread::get_id() != testThread) elsewhere = true;
    }

    Updater::Fetcher fetcher() {
        return [this](const std::string& name, std::int64_t, std::stop_token stop,
                      const Updater::Sink& sink) {
            if (name == "mac.json") {
                sink(fixture.served.at(name));
                return;
            }
            fetch(name, stop, sink);
        };
    }

    std::int64_t run(StallRule rule = {}) {
        // Any thread may ask the user's cancellation: every download asks before it starts.
        Updater updater(
            fixture.key().hex, fixture.game(), Folder::open(fixture.state()),
            [this] { return cancelled.load(); }, fetcher());
        updater.fetchConcurrently(width);
        updater.watchDownloadPhase(rule);
        updater.observeDownloads({
            .began = [this] { onUpdaterThread(); },
            .started = [this](std::int64_t, std::int64_t) { onUpdaterThread(); },
            .arrived =
                [this](std::int64_t piece) {
                    onUpdaterThread();
                    arrived += piece;
                },
            .finished =
                [this](const Updater::DownloadSummary& summary) {
                    onUpdaterThread();
                    finished.push_back(summary.files);
                },
            .reused = [this](std::int64_t) { onUpdaterThread(); },
            .dropped = [this](std::int64_t, std::int64_t) { onUpdaterThread(); },
            .tick = [this] { onUpdaterThread(); },
        });
        return updater.run(
            fixture.pins(), [this](const std::string&) { onUpdaterThread(); },
            [this](const std::string& line) {
                onUpdaterThread();
                logs.push_back(line);
            },
            [](std::int64_t) {});
    }

    std::string unavailable() const {
        for (const auto& line : logs) {
            if (line.starts_with("production_update_unavailable ")) return line;
        }
        return "(none)";
    }

    UpdateFixture fixture;
    std::int64_t bytes = 0;
    const std::thread::id testThread = std::this_thread::get_id();
    std::function<Serve(std::size_t order)> serving = [](std::size_t) { return Serve::body; };
    std::atomic<bool> cancelled{false};

    std::mutex mutex;
    std::condition_variable changed;
    unsigned inFlight = 0;
    unsigned mostInFlight = 0;
    std::vector<std::string> fetched;
    std::atomic<bool> neverStopped{false};
    std::optional<std::chrono::steady_clock::time_point> cancelledAt;
    std::chrono::steady_clock::duration slowestToSee{};

    std::atomic<bool> elsewhere{false};
    std::int64_t arrived = 0;
    std::vector<std::int64_t> finished;
    std::vector<std::string> logs;
};

TEST_F(DownloadRunnerTest, EveryFileComesOnceSeveralAtATimeAndIsToldOnTheUpdatersThread) {
    EXPECT_EQ(run(), 2);
    EXPECT_EQ(mostInFlight, width);
    EXPECT_EQ(fetched.size(), static_cast<std::size_t>(fileCount));
    EXPECT_EQ(std::set(fetched.begin(), fetched.end()).size(), fetched.size());
    EXPECT_FALSE(elsewhere);
    EXPECT_EQ(arrived, static_cast<std::int64_t>(fixture.served.at("mac.json").size()) + bytes);
    EXPECT_EQ(finished, std::vector<std::int64_t>{fileCount});
    EXPECT_EQ(fixture.snapshot().at("data/Sound/voice-7.ogg").content, "voice line 7 of update 2");
}

struct Stop {
    const char* name;
    // What stops the downloads, given the order in which a fetch started and the test, whose
    // cancel() the user's cancellation is.
    std::function<Serve(std::size_t order, DownloadRunnerTest& test)> serve;
    StallRule stallRule;
    const char* reason;
};

void PrintTo(const Stop& stop, std::ostream* out) {
    *out << stop.name;
}

class DownloadRunnerStopTest : public DownloadRunnerTest,
                               public ::testing::WithParamInterface<Stop> {};

TEST_P(DownloadRunnerStopTest, StopsEveryDownloadUnderWayAndKeepsTheInstalledRelease) {
    const Stop& stop = GetParam();
    serving = [&](std::size_t order) { return stop.serve(order, *this); };
    const auto before = fixture.snapshot();
    EXPECT_EQ(run(stop.stallRule), 0);
    EXPECT_NE(unavailable().find(std::string(" reason=") + stop.reason + " "), std::string::npos)
        << unavailable();
    EXPECT_FALSE(neverStopped);
    EXPECT_EQ(inFlight, 0u);
    // None started once the first failure was known: only those that were in flight with it.
    EXPECT_EQ(fetched.size(), static_cast<std::size_t>(width));
    EXPECT_FALSE(elsewhere);
    EXPECT_EQ(finished.size(), 1u);
    EXPECT_EQ(fixture.snapshot(), before);
    // The relay looks every 0.1 s and wakes every download at once; the bound leaves room for a
    // loaded machine, not for a download that waits for its own next look.
    EXPECT_LT(std::chrono::duration<double>(slowestToSee).count(), 0.5);
}

INSTANTIATE_TEST_SUITE_P(
    Stops, DownloadRunnerStopTest,
    ::testing::Values(
        Stop{"refusedFile",
             [](std::size_t order, DownloadRunnerTest&) {
                 return order == 2 ? Serve::refuse : Serve::hangUntilStopped;
             },
             StallRule{.window = std::chrono::hours(1), .leastBytes = 1}, "http-status"},
        Stop{"userCancels",
             [](std::size_t order, DownloadRunnerTest& test) {
                 if (order == 2) test.cancel();
                 return Serve::hangUntilStopped;
             },
             StallRule{.window = std::chrono::hours(1), .leastBytes = 1}, "cancelled"},
        Stop{"stalled", [](std::size_t, DownloadRunnerTest&) { return Serve::hangUntilStopped; },
             StallRule{.window = std::chrono::milliseconds(300), .leastBytes = 1}, "timeout"}),
    [](const auto& info) { return std::string(info.param.name); });

// The user's cancellation at every width, before the first download or during one: the
// installation fails with "Update cancelled." and leaves the game folder as it was.
struct Cancellation {
    const char* name;
    unsigned width;
    bool duringADownload;
};

class CancelledInstallationTest : public ::testing::TestWithParam<Cancellation> {};

TEST_P(CancelledInstallationTest, FailsWithUpdateCancelledAndChangesNothing) {
    const Cancellation& c = GetParam();
    UpdateFixture fixture(RangeRequests::refused, c.width);
    const auto listing = fixture.publish(
        2, {{"engine.exe", "engine of update 2"}, {"data/Config/config.pk", "configuration of 2"}});
    const auto before = fixture.snapshot();
    if (c.duringADownload) {
        fixture.onFetch = [&](const std::string&) { fixture.cancelled = true; };
    } else {
        fixture.cancelled = true;
    }
    EXPECT_EQ(errorText([&] { fixture.install(listing, std::nullopt); }), "Update cancelled.");
    EXPECT_EQ(fixture.snapshot(), before);
    EXPECT_FALSE(std::filesystem::exists(fixture.updater().current()));
    EXPECT_EQ(std::count(fixture.statuses.begin(), fixture.statuses.end(),
                         "Applying verified Velmora updates\u2026"),
              0);
    // Before: nothing is asked. During: no download starts once the first has seen it.
    EXPECT_LE(fixture.fetched.size(), c.duringADownload ? std::min(c.width, 2u) : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Widths, CancelledInstallationTest,
    ::testing::Values(Cancellation{"BeforeTheDownloadsOneAtATime", 1, false},
                      Cancellation{"BeforeTheDownloads", DownloadRunner::shippedWidth, false},
                      Cancellation{"DuringADownloadOneAtATime", 1, true},
                      Cancellation{"DuringADownload", DownloadRunner::shippedWidth, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora::test
