// The download phase of an update as the updater reports it: to its observer (the launcher's
// progress bar) and in the launch log, with a fake update server; and its deadline. The files are
// fetched as many at once as the launcher fetches them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <regex>
#include <thread>

#include "tests/support/UpdateFixture.h"

namespace velmora::test {
namespace {

using Updater = ProductionGameUpdater;
using namespace std::chrono_literals;

// Drives an updater against an in-memory server and compares its events and log lines with what
// each scenario should yield. A test publishes a listing, sets any hang or hook, then runs;
// fetches and observer callbacks feed one event list, which is read after the run has returned.
// Downloads have threads of their own, so events are added under a lock, while the hooks and
// served bodies are read without one and must be in place before the run. A successful run returns
// 2, the published version, a failed one 0.
const GameFile engine{"engine.exe", "engine of update 2"};
const GameFile config{"data/Config/config.pk", "configuration of update 2"};
// Same bytes as the fixture's installed copy, so a listing that names it causes no fetch: three
// files listed, two fetched.
const GameFile theme{"data/Sound/theme.ogg", "original theme"};
const std::string removed = "data/HyperText/Wea209.bmp";

std::int64_t sizeOf(const GameFile& file) {
    return static_cast<std::int64_t>(file.content.size());
}

class DownloadPhaseTest : public ::testing::Test {
  protected:
    // An updater over the fixture's folders whose server hands out bodies four bytes at a time,
    // and which records what it fetched and what it told its observer, in one order.
    std::unique_ptr<Updater> makeUpdater() {
        auto updater = std::make_unique<Updater>(
            fixture.key().hex, fixture.game(), Folder::open(fixture.state()),
            [this] { return cancelled.load(); },
            [this](const std::string& name, std::int64_t limit, std::stop_token stop,
                   const Updater::Sink& sink) {
                // Recorded ahead of the hook and the wait, so a fetch that hangs or is cancelled
                // still shows among the events.
                record("fetch " + name);
                if (onFetch) onFetch(name);
                // A server that never sends a file: only the stop ends the wait.
                const bool hangs = filesHang || name == hanging;
                // The listing is exempt from hanging, since no file is asked for until it has
                // arrived. Without a stop this loop does not end, so a test that hangs a file also
                // has to bring about a cancellation or a stall.
                while (hangs && name != "mac.json" && !stop.stop_requested()) {
                    std::this_thread::sleep_for(5ms);
                }
                // The same reason is thrown whatever caused the stop; after a stall the log must
                // still say timeout, so the updater has to put the first cause above this one.
                if (stop.stop_requested()) {
                    throw Updater::Invalid("Update cancelled.", FailureReason::cancelled);
                }
                const auto found = fixture.served.find(name);
                if (found == fixture.served.end())
                    throw Updater::Invalid("Unexpected update server response.",
                                           FailureReason::httpStatus);
                const Bytes& body = found->second;
                if (static_cast<std::int64_t>(body.size()) > limit) {
                    throw Updater::Invalid("Update response exceeded its signed size.",
                                           FailureReason::size);
                }
                // The engine's 18 bytes go out as four pieces of 4 and one of 2; the min keeps the
                // last subspan inside the body. An empty body does not call the sink at all.
                for (std::size_t at = 0; at < body.size(); at += 4) {
                    sink(std::span(body).subspan(at, std::min<std::size_t>(4, body.size() - at)));
                }
            });
        updater->observeDownloads({
            .began = [this] { record("began"); },
            .started =
                [this](std::int64_t files, std::int64_t bytes) {
                    record("started files=" + std::to_string(files) +
                           " bytes=" + std::to_string(bytes));
                },
            .arrived = [this](std::int64_t bytes) { arrived += bytes; },
            .finished =
                [this](const Updater::DownloadSummary& summary) {
                    record("finished files=" + std::to_string(summary.files) +
                           " bytes=" + std::to_string(summary.bytes));
                    EXPECT_GE(summary.elapsedSeconds, 0.0);
                },
            .reused = {},
            .dropped = {},
            .tick = {},
        });
        return updater;
    }

    void publish(const std::vector<GameFile>& files, const std::vector<std::string>& remove = {}) {
        fixture.served["mac.json"] = fixture.publish(2, files, remove).envelope;
    }

    std::int64_t run() { return run(*makeUpdater()); }
    std::int64_t run(Updater& updater) {
        return updater.run(
            fixture.pins(), [](const std::string&) {},
            [this](const std::string& line) { logs.push_back(line); }, [](std::int64_t) {});
    }

    // The log's lines with the elapsed time checked and replaced by T.
    std::vector<std::string> logLines() const {
        static const std::regex elapsed(" elapsed_s=[0-9]+\\.[0-9]{3}");
        std::vector<std::string> lines;
        for (const std::string& line : logs) {
            if (line.starts_with("production_update_fetched ")) {
                // The fetched line must carry a time; lines without one pass through the
                // replacement unchanged. For instance " elapsed_s=0.012" becomes " elapsed_s=T".
                EXPECT_TRUE(std::regex_search(line, elapsed)) << line;
            }
            lines.push_back(std::regex_replace(line, elapsed, " elapsed_s=T"));
        }
        return lines;
    }

    // Downloads record from threads of their own.
    void record(std::string event) {
        const std::lock_guard guard(recording);
        events.push_back(std::move(event));
    }

    // The events, with the fetches of files, which start in any order, in sorted order.
    std::vector<std::string> inOrder() const {
        auto sorted = events;
        const auto files = [](const std::string& e) { return e.starts_with("fetch files/"); };
        const auto first = std::find_if(sorted.begin(), sorted.end(), files);
        // Sorts the first unbroken run of file fetches and nothing else, so one that came before
        // "started" or after "finished" still spoils the comparison. With no such fetch, first is
        // the end and the range is empty.
        std::sort(first, std::find_if_not(first, sorted.end(), files));
        return sorted;
    }

    UpdateFixture fixture;
    std::atomic<bool> cancelled = false;
    std::atomic<bool> filesHang = false;
    // The one file whose fetch waits for the stop.
    std::string hanging;
    // Called on the fetching thread and outside the lock, so whatever it writes must bear use from
    // several threads, as the atomic cancelled does.
    std::function<void(const std::string&)> onFetch;
    std::mutex recording;
    std::vector<std::string> events;
    std::vector<std::string> logs;
    // Added to without a lock: this relies on the observer being called from one thread at a time.
    std::int64_t arrived = 0;
};

TEST_F(DownloadPhaseTest, TheFilesAreKnownBeforeTheirFirstByteAndLoggedOnceAtTheEnd) {
    publish({engine, config, theme}, {removed});
    const auto listing = static_cast<std::int64_t>(fixture.served["mac.json"].size());
    EXPECT_EQ(run(), 2);
    // 18 + 25 = 43 bytes; the theme is listed but adds nothing.
    const std::int64_t bytes = sizeOf(engine) + sizeOf(config);
    const std::string counts = "files=2 bytes=" + std::to_string(bytes);
    auto files = std::vector{"fetch files/" + Updater::sha(toBytes(engine.content)),
                             "fetch files/" + Updater::sha(toBytes(config.content))};
    std::sort(files.begin(), files.end());
    EXPECT_EQ(inOrder(), (std::vector<std::string>{
                             "began",
                             "fetch mac.json",
                             "started " + counts,
                             files[0],
                             files[1],
                             "finished " + counts,
                         }));
    // The listing's pieces count in the progress, not in what the files fetched.
    EXPECT_EQ(arrived, listing + bytes);
    EXPECT_EQ(logLines(), std::vector<std::string>{"production_update_fetched " + counts +
                                                   " elapsed_s=T complete=1"});
}

TEST_F(DownloadPhaseTest, NothingToFetchEndsThePhaseAfterTheListingAndLogsNothing) {
    publish({GameFile{"engine.exe", "engine of the original release"}, theme}, {removed});
    // The version still moves to 2: a listing that needs no download is installed all the same,
    // and "started" is left out.
    EXPECT_EQ(run(), 2);
    EXPECT_EQ(events,
              (std::vector<std::string>{"began", "fetch mac.json", "finished files=0 bytes=0"}));
    EXPECT_TRUE(logs.empty());
}

TEST_F(DownloadPhaseTest, AFileOfTheRightSizeButOtherContentEndsThePhaseWithWhatArrived) {
    publish({engine, config});
    Bytes& served = fixture.served["files/" + Updater::sha(toBytes(config.content))];
    // Flipping one bit keeps the size, so the limit check passes and the digest alone can tell.
    // Both bodies arrive, 43 bytes, but the engine alone counts as a file: files=1.
    served.back() ^= 1;
    const auto listing = static_cast<std::int64_t>(fixture.served["mac.json"].size());
    EXPECT_EQ(run(), 0);
    const std::int64_t bytes = sizeOf(engine) + sizeOf(config);
    EXPECT_EQ(events.back(), "finished files=1 bytes=" + std::to_string(bytes));
    EXPECT_EQ(arrived, listing + bytes);
    EXPECT_EQ(logLines(), (std::vector<std::string>{
                              "production_update_fetched files=1 bytes=" + std::to_string(bytes) +
                                  " elapsed_s=T complete=0",
                              "production_update_unavailable reason=digest detail=\"Downloaded "
                              "update file did not match its signature.\"",
                              "production_update_previous_coherent version=0",
                          }));
}

TEST_F(DownloadPhaseTest, CancellingDuringAFileEndsThePhaseOnce) {
    publish({engine, config});
    // The user cancels once the configuration's fetch has begun, which then waits for the stop.
    hanging = "files/" + Updater::sha(toBytes(config.content));
    onFetch = [this](const std::string& name) {
        // The flag is raised on the download's own thread, and that same fetch then waits, so the
        // configuration cannot finish before the cancellation takes hold.
        if (name == hanging) cancelled = true;
    };
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const auto& e) { return e.starts_with("finished"); }),
              1);
    // Whether the engine got through in time is open, so the counts are taken from the event and
    // the log has to agree: "finished files=1 bytes=18" gives "files=1 bytes=18".
    ASSERT_TRUE(events.back().starts_with("finished files=")) << events.back();
    const std::string counts = events.back().substr(std::string("finished ").size());
    EXPECT_EQ(logLines(), (std::vector<std::string>{
                              "production_update_fetched " + counts + " elapsed_s=T complete=0",
                              "production_update_unavailable reason=cancelled detail=\"Update "
                              "cancelled.\"",
                              "production_update_previous_coherent version=0",
                          }));
}

TEST_F(DownloadPhaseTest, InstallAloneReportsToTheObserverButHasNoLogToWrite) {
    const auto listing = fixture.publish(2, {engine});
    auto updater = makeUpdater();
    // install takes the listing directly, so there is no "fetch mac.json", and it is given no log
    // callback. One file means one possible order, hence no sorting.
    updater->install(listing, std::nullopt, fixture.pins(), [](const std::string&) {});
    const std::string counts = "files=1 bytes=" + std::to_string(sizeOf(engine));
    EXPECT_EQ(events,
              (std::vector<std::string>{"began", "started " + counts,
                                        "fetch files/" + Updater::sha(toBytes(engine.content)),
                                        "finished " + counts}));
    EXPECT_TRUE(logs.empty());
}

// The stall rule watches the files' bytes from their first request: a listing slower than its
// window is not cut by it, and files from which nothing comes are cut once the window has passed.
TEST_F(DownloadPhaseTest, FilesThatStopComingAreCutByTheStallRuleOnceTheyHadItsWindow) {
    publish({engine, config});
    filesHang = true;
    onFetch = [](const std::string& name) {
        // Longer than the 400 ms window: a rule that began with the run would cut the listing at
        // 0.4 s.
        if (name == "mac.json") std::this_thread::sleep_for(600ms);
    };
    auto updater = makeUpdater();
    // Set before the run, which is why this test builds its own updater. With leastBytes at 1, a
    // window without a single byte is enough to cut.
    updater->watchDownloadPhase({.window = 400ms, .leastBytes = 1});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run(*updater), 0);
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // 0.6 s for the listing plus one full window; a shorter run would mean the window had begun
    // early. The upper bound leaves room for a slow machine yet shows that the hung fetches were
    // stopped.
    EXPECT_GE(elapsed, 0.6 + 0.4);
    EXPECT_LT(elapsed, 3.0);
    EXPECT_EQ(logLines(), (std::vector<std::string>{
                              "production_update_fetched files=0 bytes=0 elapsed_s=T complete=0",
                              "production_update_unavailable reason=timeout detail=\"The update "
                              "downloads stalled: 0 bytes arrived over the last 0.400 s (0 "
                              "bytes/s), fewer than the 1 they need.\"",
                              "production_update_previous_coherent version=0",
                          }));
}

}  // namespace
}  // namespace velmora::test
