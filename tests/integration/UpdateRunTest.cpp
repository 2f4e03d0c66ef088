/*
 * Runs the updater end to end over HTTPS, against nginx or a server that misbehaves on request,
 * and checks the version started, the files on disk and the launcher lines. Tests typically
 * install version 7, publish a later one, spoil what is served and run again, comparing the game
 * folder with a release written afresh. One base fixture wraps the fetchers and records outcomes;
 * the delta fixture extends it with a large file and records of what was asked for, and the
 * resume, compressed-copy and refusal fixtures extend that. Fetchers must be set up before a run,
 * and records cleared between two runs that are both inspected.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <stdexcept>

#include "files/FileCalls.h"
#include "files/FileError.h"
#include "files/Links.h"
#include "tests/integration/PublishedChannel.h"
#include "tests/support/CompressedFrames.h"
#include "tests/support/HostileServer.h"
#include "tests/support/LocalPorts.h"
#include "tests/support/NginxServer.h"
#include "tests/support/PatchedData.h"
#include "tests/support/ReleaseWorkshop.h"
#include "tests/support/SignedFixtures.h"
#include "tests/support/TempDir.h"
#include "tests/support/UpdateFixture.h"
#include "updater/ChunkIndex.h"
#include "updater/CompressedCopy.h"
#include "updater/FinerChunks.h"
#include "updater/HttpsFetchers.h"

namespace velmora::test {
namespace {

using Updater = ProductionGameUpdater;
using Clock = std::chrono::steady_clock;
using Files = std::map<std::string, std::string>;
using namespace std::chrono_literals;

// Counts the fetches in flight: the first ones wait, a while at most, until two are in flight at
// once, so that fetches made one at a time show as one at most.
class FetchesInFlight {
  public:
    // Runs one fetch and counts it while it lasts. The mutex is held only around the counting and
    // not during the fetch itself; otherwise the fetches would exclude each other and the highest
    // count could not tell parallel from serial downloads.
    template <typename Fetch>
    void during(Fetch&& fetch) {
        {
            std::unique_lock lock(mutex_);
            most_ = std::max(most_, ++now_);
            changed_.notify_all();
            // The wait lets go of the mutex, so a second fetch can come in and raise the count.
            // The condition looks at the highest count, which does not fall again: once two have
            // overlapped, no later fetch waits. A fetch that stays alone goes on after 2 s, so a
            // serial run is slow but still ends, with a highest count of 1.
            changed_.wait_for(lock, 2s, [&] { return most_ >= 2; });
        }
        // The count goes down in a destructor so that a fetch that throws, as a cancelled or
        // failed one does, is taken off too. Without that, a later lone fetch would be counted as
        // the second in flight.
        struct Leave {
            FetchesInFlight& fetches;
            ~Leave() {
                std::lock_guard lock(fetches.mutex_);
                --fetches.now_;
            }
        } leave{*this};
        fetch();
    }
    // Takes the mutex as well, since fetches on other threads write the same number.
    unsigned most() {
        std::lock_guard lock(mutex_);
        return most_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    unsigned now_ = 0;
    unsigned most_ = 0;
};

// Content that is the same on each call and differs by its length alone. 7919 mod 256 is 239, so
// byte 1 is 239, byte 2 is 222, and the pattern starts again after 256 bytes. Such repetition
// compresses very well, which the tests that expect compressed copies of the large files depend
// on.
std::string binaryContent(std::size_t size) {
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 7919) % 256);
    return content;
}

// Base of the fixtures here: it publishes releases through the workshop, runs a real updater on
// the game and state folders, and collects what the run reported. Its public members are open to
// the table rows, whose functions work on a fixture from outside.
class UpdateRunTest : public PublishedChannelTest {
  public:
    struct Outcome {
        // Starts at -1 because 0 is a real answer: it is the version a run gives when it falls
        // back to the baseline with no update installed.
        std::int64_t version = -1;
        std::vector<std::string> statuses;
        std::vector<std::string> logs;
        std::vector<std::int64_t> fallbacks;
    };

    Location acceptedFile() const { return state() / "ProductionUpdate-v1/accepted.json"; }

    // Wraps the whole-file fetcher for an origin. The certificate authority is set here whatever
    // the caller passed, which is why callers leave caFile empty. The returned function holds a
    // pointer to this fixture and must not outlive it.
    Updater::Fetcher fetcherFor(const std::string& origin, TransferSettings settings = {}) {
        settings.caFile = certificates->ca.string();
        auto inner = httpsFetchers(origin, settings).whole;
        return [this, inner](const std::string& name, std::int64_t limit, std::stop_token stop,
                             const Updater::Sink& sink) {
            // Counted before the request is made, so an attempt that cannot even connect counts as
            // well. A test that expects 0 therefore shows that nothing was tried, also with the
            // server down.
            ++downloads;
            inner(name, limit, std::move(stop), sink);
        };
    }
    Updater::Fetcher fromNginx() { return fetcherFor(nginx->origin()); }
    Updater::Fetcher serverDown() {
        return fetcherFor("https://localhost:" + std::to_string(freePort()) +
                          "/updates/production-v1/");
    }

    // One complete start of the updater. The stall rule, range fetcher and concurrency are members
    // or arguments that must be set before the call, as they are handed over before the updater
    // runs. An empty `ranges` leaves range requests out altogether, and an exception passes
    // through to the test.
    Outcome run(
        const Updater::Fetcher& fetcher, Updater::Cancelled cancelled = [] { return false; },
        std::optional<StallRule> stallRule = {}) {
        Updater updater(workshop.keyHex(), game(), Folder::open(state()), std::move(cancelled),
                        fetcher);
        if (stallRule) updater.watchDownloadPhase(*stallRule);
        if (ranges) updater.fetchRanges(ranges);
        updater.fetchConcurrently(concurrency);
        Outcome outcome;
        outcome.version = updater.run(
            workshop.pins(), [&](const std::string& text) { outcome.statuses.push_back(text); },
            [&](const std::string& text) {
                // Each line is kept twice: the outcome is lost when the run throws, while `logged`
                // belongs to the fixture and still shows what was said before the exception.
                outcome.logs.push_back(text);
                logged.push_back(text);
            },
            [&](std::int64_t version) { outcome.fallbacks.push_back(version); });
        return outcome;
    }

    // Installs `changes` as `version` from nginx, as the starting point of a test.
    void install(std::int64_t version, const ReleaseChanges& changes) {
        // A failed ASSERT in a helper only returns from the helper; the calling test goes on,
        // already marked as failed. The content check at the end makes sure that what follows
        // starts from a game folder that is exactly this release.
        const auto published = workshop.publish(version, changes);
        ASSERT_EQ(published.status, 0) << published.err;
        ASSERT_EQ(run(fromNginx()).version, version);
        ASSERT_EQ(contentOf(game()), release(changes));
    }

    // The expected game folder for a set of changes, written into a temporary folder and read
    // back. It holds the untouched baseline files too, so a comparison with it also finds files
    // the updater should have left alone and files it should have removed.
    Files release(const ReleaseChanges& changes) {
        TempDir expected;
        workshop.writeRelease(expected.path(), changes);
        return contentOf(expected.path());
    }

    // Launcher lines with the download phase's elapsed time replaced by T, and the detail of
    // why an update was unavailable by D.
    static std::vector<std::string> withoutElapsed(const std::vector<std::string>& lines) {
        // The group at the end of the pattern is put back by $1, so the space before the next
        // field survives: " elapsed_s=1.234 complete=1" becomes " elapsed_s=T complete=1". A time
        // without exactly three decimals is not replaced and makes the comparison fail.
        static const std::regex elapsed(" elapsed_s=[0-9]+\\.[0-9]{3}( |$)");
        // Greedy up to the last quote of the line, so escaped quotes inside the detail do not end
        // the match early.
        static const std::regex detail(" detail=\".*\"$");
        std::vector<std::string> replaced;
        for (const auto& line : lines) {
            replaced.push_back(std::regex_replace(
                std::regex_replace(line, elapsed, " elapsed_s=T$1"), detail, " detail=D"));
        }
        return replaced;
    }

    static std::string fallbackLine(std::int64_t version) {
        return "production_update_previous_coherent version=" + std::to_string(version);
    }
    static std::string unavailableLine(const std::string& reason) {
        return "production_update_unavailable reason=" + reason + " detail=D";
    }

    // Atomic because a run may fetch on several threads at once. It counts over the whole test,
    // including the runs inside install(), so a test that wants the count of one run sets it to 0
    // first.
    std::atomic<int> downloads = 0;
    // Range requests for the runs, when they may build files from their predecessors.
    Updater::RangeFetcher ranges;
    // How many files the runs may fetch at once.
    unsigned concurrency = 1;
    // Every launcher line of every run, also of one that failed.
    std::vector<std::string> logged;
    // The usual installed release: one file changed and one removed. A change without content
    // stands for a removal, so a later release that does not repeat the removal has map/m01.dat
    // again.
    const ReleaseChanges seven = {{"data/Config/config.pk", "config v7"},
                                  {"map/m01.dat", std::nullopt}};
};

TEST_F(UpdateRunTest, NoUpdateAndServerDownVerifiesTheBaselineTwiceAndFallsBackToZero) {
    int engineReads = 0;
    FileCalls calls = FileCalls::system();
    // The real call is copied into the lambda before the member is replaced. Reached through the
    // reference to `calls` instead, the lambda would call itself without end.
    calls.openat = [&, openat = calls.openat](int folder, const char* path, int flags,
                                              mode_t mode) {
        // Opens with O_DIRECTORY are left out, so that only opens of the file itself count. The
        // expected number is 2: the baseline is verified once before the update is tried and once
        // more before the fallback starts it.
        if (Location(path) == "engine.exe" && !(flags & O_DIRECTORY)) ++engineReads;
        return openat(folder, path, flags, mode);
    };
    const ScopedFileCalls counting(calls);
    const auto outcome = run(serverDown());
    EXPECT_EQ(outcome.version, 0);
    EXPECT_EQ(engineReads, 2);
    EXPECT_EQ(withoutElapsed(outcome.logs),
              (std::vector<std::string>{unavailableLine("connect"), fallbackLine(0)}));
    EXPECT_EQ(outcome.fallbacks, std::vector<std::int64_t>{0});
    EXPECT_TRUE(outcome.statuses.empty());
    EXPECT_FALSE(std::filesystem::exists(acceptedFile()));
}

TEST_F(UpdateRunTest, InstallsAPublishedReleaseByteForByte) {
    install(7, seven);
    // Covers each kind of change at once: a large file replaced, a small one replaced, a new one,
    // a removal, and map/m01.dat coming back because version 8 does not remove it.
    const ReleaseChanges eight = {{"engine.exe", binaryContent(300'000)},
                                  {"data/Config/config.pk", "config v8"},
                                  {"data/Sound/new.ogg", binaryContent(70'000)},
                                  {"data/HyperText/Wea209.bmp", std::nullopt}};
    ASSERT_EQ(workshop.publish(8, eight).status, 0);
    const auto outcome = run(fromNginx());
    EXPECT_EQ(outcome.version, 8);
    EXPECT_EQ(contentOf(game()), release(eight));
    EXPECT_EQ(readFile(acceptedFile()), readFile(workshop.envelope()));
    EXPECT_FALSE(outcome.statuses.empty());
    // The three new or changed files and map/m01.dat, which version 7 removed and 8 has again,
    // streamed from nginx; the removal fetches nothing. The two large ones came as their copies.
    std::int64_t sent = 0;
    // The sizes are taken from the published copies themselves, since how far they shrink depends
    // on the compressor and cannot be written down here as a number.
    for (const auto& path : {"engine.exe", "data/Sound/new.ogg"}) {
        sent += static_cast<std::int64_t>(std::filesystem::file_size(
            workshop.out() / "updates/production-v1/files" /
            CompressedCopy::fileName(Updater::sha(toBytes(*eight.at(path))))));
    }
    // The 16 plain bytes are the 9 of "config v8" and 7 of map/m01.dat. The second line sets the
    // bytes sent for the two copies against the 300,000 + 70,000 = 370,000 bytes they decode to.
    // The listing's own bytes are in neither line.
    EXPECT_EQ(withoutElapsed(outcome.logs),
              (std::vector<std::string>{"production_update_fetched files=4 bytes=" +
                                            std::to_string(16 + sent) + " elapsed_s=T complete=1",
                                        "production_update_compressed files=2 sent_bytes=" +
                                            std::to_string(sent) + " file_bytes=370000"}));
    EXPECT_TRUE(outcome.fallbacks.empty());
}

// Runs the product's threads side by side, as the thread sanitizer's run selects.
class UpdateRunAcrossThreadsTest : public UpdateRunTest {};

TEST_F(UpdateRunAcrossThreadsTest, ManySmallFilesComeSeveralAtOnceOverTheSharedConnections) {
    ReleaseChanges eight;
    // The lengths run from 4096 to 4135, so no two contents have the same digest. With equal
    // contents, two files would share one name on the server and the check for duplicate fetches
    // would mean nothing.
    for (int n = 0; n < 40; ++n) {
        eight["data/Sound/voice-" + std::to_string(n) + ".ogg"] = binaryContent(4096 + n);
    }
    ASSERT_EQ(workshop.publish(8, eight).status, 0);
    FetchesInFlight inFlight;
    std::mutex mutex;
    std::multiset<std::string> fetched;
    auto fetchers = httpsFetchers(nginx->origin(), {.caFile = certificates->ca.string()});
    concurrency = DownloadRunner::shippedWidth;
    // Called from several download threads at once, hence the mutex around the set. It is released
    // before the fetch, which may wait for a partner in during() and would otherwise keep that
    // partner out.
    const auto counting = [&, inner = fetchers.whole](const std::string& name, std::int64_t limit,
                                                      std::stop_token cancelled,
                                                      const Updater::Sink& sink) {
        {
            std::lock_guard lock(mutex);
            fetched.insert(name);
        }
        inFlight.during([&] { inner(name, limit, cancelled, sink); });
    };
    const auto outcome = run(counting);
    EXPECT_EQ(outcome.version, 8);
    EXPECT_EQ(contentOf(game()), release(eight));
    EXPECT_GE(inFlight.most(), 2u);
    // 40 files and the listing. That the names number exactly 41 and are all different also shows
    // that no compressed copy or chunk index was asked for files this small, and that none was
    // fetched twice.
    EXPECT_EQ(fetched.size(), 41u);
    EXPECT_EQ(std::set(fetched.begin(), fetched.end()).size(), fetched.size());
    EXPECT_EQ(withoutElapsed(outcome.logs),
              std::vector<std::string>{"production_update_fetched files=40 bytes=" +
                                       std::to_string(40 * 4096 + 39 * 40 / 2) +
                                       " elapsed_s=T complete=1"});
}

TEST_F(UpdateRunTest, SameVersionWithANewSignatureWritesNothing) {
    install(7, seven);
    const std::string accepted = readFile(acceptedFile());
    ASSERT_EQ(workshop.publish(7, seven).status, 0);
    // Makes sure the second publication really differs from the accepted one. With two identical
    // envelopes, the unchanged file below would prove nothing about leaving the accepted one in
    // place.
    ASSERT_NE(readFile(workshop.envelope()), accepted);
    const auto outcome = run(fromNginx());
    EXPECT_EQ(outcome.version, 7);
    EXPECT_EQ(readFile(acceptedFile()), accepted);
    EXPECT_TRUE(outcome.statuses.empty());
    EXPECT_TRUE(outcome.logs.empty());
    EXPECT_TRUE(outcome.fallbacks.empty());
}

TEST_F(UpdateRunTest, AnOlderVersionFallsBackToTheInstalledOne) {
    install(7, seven);
    // Takes away the listing of version 7 before the lower version is published in its place. The
    // installed state still holds the accepted version 7, which is what the updater compares the 6
    // with.
    std::filesystem::remove(workshop.envelope());
    ASSERT_EQ(workshop.publish(6, seven).status, 0);
    const auto outcome = run(fromNginx());
    EXPECT_EQ(outcome.version, 7);
    EXPECT_EQ(withoutElapsed(outcome.logs),
              (std::vector<std::string>{unavailableLine("older"), fallbackLine(7)}));
    EXPECT_EQ(outcome.fallbacks, std::vector<std::int64_t>{7});
    EXPECT_EQ(contentOf(game()), release(seven));
}

TEST_F(UpdateRunTest, AFileThatDoesNotMatchItsDigestFallsBack) {
    install(7, seven);
    ASSERT_EQ(
        workshop.publish(8, {{"data/Config/config.pk", "config v8"}, {"map/m01.dat", std::nullopt}})
            .status,
        0);
    const auto served = workshop.out() / "updates/production-v1/files" /
                        Updater::sha(toBytes(std::string("config v8")));
    // As long as the content it replaces, 9 bytes, so the size check passes and the digest alone
    // can refuse it. The fetch line shows the same: 9 bytes arrived, yet no file counts as
    // fetched.
    writeFile(served, "config v9");
    const auto outcome = run(fromNginx());
    EXPECT_EQ(outcome.version, 7);
    EXPECT_EQ(outcome.fallbacks, std::vector<std::int64_t>{7});
    EXPECT_EQ(withoutElapsed(outcome.logs),
              (std::vector<std::string>{
                  "production_update_fetched files=0 bytes=9 elapsed_s=T complete=0",
                  unavailableLine("digest"), fallbackLine(7)}));
    EXPECT_EQ(contentOf(game()), release(seven));
}

TEST_F(UpdateRunTest, CancellingTheEnvelopeDownloadFallsBack) {
    const HostileServer hostile(*certificates);
    const auto start = Clock::now();
    // The server accepts the request and then says nothing, so only the cancellation can end the
    // wait this early. The condition turns true after 300 ms; the bound of 3 s leaves room for a
    // slow machine.
    const auto outcome = run(fetcherFor(hostile.origin() + "silent/"),
                             [&] { return Clock::now() - start > std::chrono::milliseconds(300); });
    EXPECT_EQ(outcome.version, 0);
    EXPECT_EQ(outcome.fallbacks, std::vector<std::int64_t>{0});
    EXPECT_EQ(withoutElapsed(outcome.logs),
              (std::vector<std::string>{unavailableLine("cancelled"), fallbackLine(0)}));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
}

TEST_F(UpdateRunTest, AnUpdateThatFailsWhileApplyingIsUndoneAndFallsBack) {
    install(7, seven);
    ASSERT_EQ(workshop
                  .publish(8, {{"data/Config/config.pk", "config v8"},
                               {"engine.exe", "engine v8"},
                               {"map/m01.dat", std::nullopt}})
                  .status,
              0);
    // The disk fails once, at the first game file replaced after the commit point.
    bool committed = false;
    // The two points must come in this order: renames before the intent is on disk belong to the
    // preparation and are let through. Clearing the flag before throwing makes the fault happen
    // once, so that the renames made while undoing the update can succeed.
    const ScopedObserver failing([&](std::string_view point) {
        if (point == "intent-after") committed = true;
        if (committed && point == "rename") {
            committed = false;
            throw FileError({FileStep::syncFile, game() / "engine.exe", EIO});
        }
    });
    const auto outcome = run(fromNginx());
    EXPECT_EQ(outcome.version, 7);
    EXPECT_EQ(outcome.fallbacks, std::vector<std::int64_t>{7});
    EXPECT_EQ(contentOf(game()), release(seven));
    // A transaction folder left behind would be taken up by the next start; once the update has
    // been undone here, none remains.
    EXPECT_FALSE(std::filesystem::exists(state() / "ProductionUpdate-v1/transaction"));
    // The user is shown the platform's words; the log also gets the step, path and errno.
    const auto lines = withoutElapsed(outcome.logs);
    // An ASSERT and not an EXPECT, because stepping back three lines from the end of a shorter
    // list would be undefined. Only the last three are compared; the lines of the download that
    // came before the fault are not the subject here.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
              (std::vector<std::string>{"production_update_file_failure step=sync-file path=\"" +
                                            (game() / "engine.exe").string() + "\" errno=EIO",
                                        unavailableLine("disk"), fallbackLine(7)}));
}

// Memory exhausted, or a fault of the program, is no reason to fall back: the update stage ends
// with it, and the journal it leaves is recovered by the next start.
TEST_F(UpdateRunTest, WhatIsNoErrorOfTheUpdaterOrThePlatformEndsTheStage) {
    install(7, seven);
    const ReleaseChanges eight = {{"data/Config/config.pk", "config v8"},
                                  {"engine.exe", "engine v8"},
                                  {"map/m01.dat", std::nullopt}};
    ASSERT_EQ(workshop.publish(8, eight).status, 0);
    bool committed = false;
    {
        // Lives only inside this block. The run after the block recovers the journal and renames
        // files itself, and must do so without the observer.
        const ScopedObserver failing([&](std::string_view point) {
            if (point == "intent-after") committed = true;
            if (committed && point == "rename") {
                committed = false;
                throw std::bad_alloc();
            }
        });
        logged.clear();
        // The exception must leave run() itself. Had it been treated as an ordinary failure, the
        // run would have returned 7 and logged an unavailable line, which the count below rules
        // out.
        EXPECT_THROW(run(fromNginx()), std::bad_alloc);
    }
    EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                            [](const std::string& line) {
                                return line.starts_with("production_update_unavailable ");
                            }),
              0);
    // The journal is still there because the stage ended in the middle of applying. The next run
    // starts from it and reaches version 8 with the complete content of that release.
    EXPECT_TRUE(std::filesystem::exists(state() / "ProductionUpdate-v1/transaction/intent.json"));
    EXPECT_EQ(run(fromNginx()).version, 8);
    EXPECT_EQ(contentOf(game()), release(eight));
}

TEST_F(UpdateRunTest, AnAcceptedReleaseFoundCurrentEmptiesTheDownloadCache) {
    install(7, seven);
    // What an attempt whose acceptance was completed by recovery left behind.
    const Location cache = state() / "ProductionUpdate-v1/cache";
    // Stored under the digest of a file that version 7 has already installed, so nothing will ask
    // for it again. The run finds the release current and must still clear the whole folder, not
    // just leave it unused.
    writeFile(cache / Updater::sha(toBytes(std::string("config v7"))), "config v7", 0600);
    EXPECT_EQ(run(fromNginx()).version, 7);
    EXPECT_FALSE(std::filesystem::exists(cache));
}

TEST_F(UpdateRunTest, StagingFilesLeftByAnInterruptedWriteAreRemovedFirst) {
    install(7, seven);
    // A name of the form the updater gives its staging files. One copy is put in a game folder and
    // one in the updater's own folder, since both are written to through such files.
    const std::string leftover = ".orn-update-0C3F1A2B-0000-4000-8000-000000000000";
    // Where version 7 wrote, and in the updater's own folder.
    writeFile(game() / "data/Config" / leftover, "half a file", 0600);
    writeFile(state() / "ProductionUpdate-v1" / leftover, "half a file", 0600);
    // With the server down there is no new release to apply, so the clean-up cannot depend on a
    // successful download.
    EXPECT_EQ(run(serverDown()).version, 7);
    EXPECT_FALSE(std::filesystem::exists(game() / "data/Config" / leftover));
    EXPECT_FALSE(std::filesystem::exists(state() / "ProductionUpdate-v1" / leftover));
}

TEST_F(UpdateRunTest, ATamperedAcceptedListingStopsBeforeAnyDownload) {
    install(7, seven);
    auto envelope = nlohmann::json::parse(readFile(acceptedFile()));
    std::string signature = envelope["signature"];
    // Changes exactly one character and keeps the length: a '0' becomes '1', and anything else
    // becomes '0'. The result is thus sure to differ while still looking like a signature, so the
    // check of the signature itself has to refuse it.
    signature[10] = signature[10] == '0' ? '1' : '0';
    envelope["signature"] = signature;
    writeFile(acceptedFile(), envelope.dump(), 0600);
    // install() has counted its own downloads; from here on only those of the tampered start
    // count.
    downloads = 0;
    // This is an error and not a fallback: with the accepted listing in doubt, there is no
    // installed release to fall back to that could be verified.
    EXPECT_EQ(errorText([&] { run(fromNginx()); }), "Update signature failed.");
    EXPECT_EQ(downloads, 0);
}

TEST_F(UpdateRunTest, AMissingGameFolderStopsTheLaunch) {
    std::filesystem::remove_all(game());
    EXPECT_EQ(errorText([&] { run(fromNginx()); }), "Installed Iron Tide game is missing.");
    EXPECT_EQ(downloads, 0);
}

TEST_F(UpdateRunTest, AChangedBaselineFileStopsTheLaunchEvenWithTheServerDown) {
    // Edited with no update installed, so the file is compared with the baseline. The launch stops
    // before a fetch is even attempted, as the count of 0 shows.
    writeFile(game() / "data/HyperText/Wea209.bmp", "bitmap 209 edited");
    EXPECT_EQ(errorText([&] { run(serverDown()); }),
              "Installed game files do not match the trusted release.");
    EXPECT_EQ(downloads, 0);
}

// The installed files differ from the trusted release: the launch stops with the check's own
// message, and the launch log names the first path, in sorted order, that differs.
class DifferingFilesTest;
// One way for the installed files to differ, with the message and log lines it must give. The
// fixture is only declared at this point, so the function takes it by reference and the rows are
// defined after the class.
struct DifferingFilesRow {
    std::string name;
    std::function<void(DifferingFilesTest&)> arrange;
    std::string message;
    std::string path;
    // The file layer's refusal behind the message, when there is one: its step.
    std::string refusal;
};
// GoogleTest finds this function by the type of its argument and uses it to print the parameter.
// Without it, a failing row would be shown as raw bytes.
void PrintTo(const DifferingFilesRow& row, std::ostream* out) {
    *out << row.name;
}

class DifferingFilesTest : public UpdateRunTest,
                           public ::testing::WithParamInterface<DifferingFilesRow> {};

TEST_P(DifferingFilesTest, StopTheLaunchAndNameTheFirstPathInTheLog) {
    GetParam().arrange(*this);
    // The arrangement may itself have installed a release and logged lines, so the record starts
    // afresh just before the run under test.
    logged.clear();
    EXPECT_EQ(errorText([&] { run(serverDown()); }), GetParam().message);
    std::vector<std::string> expected{"production_update_verification_failed path=\"" +
                                      GetParam().path + "\""};
    if (!GetParam().refusal.empty()) {
        expected.push_back("production_update_file_failure step=" + GetParam().refusal +
                           " path=\"" + (game() / GetParam().path).string() + "\"");
    }
    // Compares the complete list, so an extra line, such as one for a second differing file, fails
    // the test as well.
    EXPECT_EQ(logged, expected);
}

const DifferingFilesRow differingFiles[] = {
    {"TwoChanged",
     [](DifferingFilesTest& test) {
         // The map is edited first, yet the expected path is the bitmap: "data/..." sorts before
         // "map/...", so the order of the paths decides and not the order of the changes.
         writeFile(test.game() / "map/m01.dat", "map edited");
         writeFile(test.game() / "data/HyperText/Wea209.bmp", "bitmap 209 edited");
     },
     "Installed game files do not match the trusted release.", "data/HyperText/Wea209.bmp", ""},
    {"Missing",
     [](DifferingFilesTest& test) { std::filesystem::remove(test.game() / "engine.exe"); },
     "Installation file is missing.", "engine.exe", "missing-file"},
    {"RemovedButPresent",
     [](DifferingFilesTest& test) {
         // Version 7 removes this file, so its mere presence is the difference, whatever it holds.
         test.install(7, test.seven);
         writeFile(test.game() / "map/m01.dat", "back again");
     },
     "Removed game file remains present.", "map/m01.dat", ""},
};

INSTANTIATE_TEST_SUITE_P(EveryKind, DifferingFilesTest, ::testing::ValuesIn(differingFiles),
                         [](const auto& info) { return info.param.name; });

// Every reason the download side of an update can fail for, one row per cause: the run falls back
// to the installed release and, just before it says so, logs one line of why, with the error's own
// text as the detail.
class UpdateReasonTest;
// One cause of failure. The reason must match exactly, while the detail is a pattern, because some
// texts come from the platform or the network library and vary. A row that installs version 7
// first must give 7 as its fallback; the others end at 0.
struct ReasonRow {
    std::string name;
    // Prepares the installation and the servers; answers the fetcher of the run.
    std::function<Updater::Fetcher(UpdateReasonTest&)> arrange;
    std::string reason;
    // The detail, as a regular expression over the unquoted text.
    std::string detail;
    std::int64_t fallback = 0;
};
void PrintTo(const ReasonRow& row, std::ostream* out) {
    *out << row.name;
}

// Puts a backslash before each character that has a meaning in a regular expression, with $&
// standing for the character found. "signed size." becomes "signed size\.", so the full stop no
// longer matches just any character.
std::string literally(const std::string& text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, "\\$&");
}

class UpdateReasonTest : public UpdateRunTest, public ::testing::WithParamInterface<ReasonRow> {
  public:
    // The answer kind becomes a part of the path in front of the requested name: with
    // "status/404/", the listing is asked for at ".../status/404/mac.json". The fixture owns the
    // server, which has to live on after the row's function returns until the run is over.
    Updater::Fetcher fromHostile(const std::string& answer, TransferSettings settings = {}) {
        hostile = std::make_unique<HostileServer>(*certificates);
        return fetcherFor(hostile->origin() + answer, std::move(settings));
    }
    Updater::Fetcher fromImpostor() {
        // Certificates of an authority the run does not know, since fetcherFor() still names the
        // trusted one. They are kept in a member declared before the server, so that the server,
        // destroyed first, does not outlive what it was made from.
        foreign = std::make_unique<TestCertificates>(dir / "foreign");
        hostile = std::make_unique<HostileServer>(*foreign);
        return fetcherFor(hostile->origin() + "exact/4/");
    }
    // Version 7 installed, version 8 published over it.
    Updater::Fetcher eightOverSeven() {
        install(7, seven);
        const auto published = workshop.publish(8, eight);
        // An EXPECT, because an ASSERT returns without a value and cannot be used in a function
        // that answers a fetcher.
        EXPECT_EQ(published.status, 0) << published.err;
        return fromNginx();
    }
    void serveListing(const std::string& envelope) { writeFile(workshop.envelope(), envelope); }
    Location servedFile(const std::string& content) {
        return workshop.out() / "updates/production-v1/files" / Updater::sha(toBytes(content));
    }

    const ReleaseChanges eight = {{"data/Config/config.pk", "config v8"},
                                  {"map/m01.dat", std::nullopt}};
    std::unique_ptr<TestCertificates> foreign;
    std::unique_ptr<HostileServer> hostile;
    // Replaced by the row that tests cancelling; it is passed to the run beside the fetcher.
    Updater::Cancelled cancelled = [] { return false; };
    // Empty until a row fills it. Holding it in the fixture keeps the replaced file calls in force
    // after the row's function has returned, for the whole of the run.
    std::optional<ScopedFileCalls> failingCalls;
    std::optional<ScopedObserver> failingObserver;
};

TEST_P(UpdateReasonTest, FallsBackAndLogsOneLineOfWhy) {
    const ReasonRow& row = GetParam();
    // Has to come before the record is cleared and before the member `cancelled` is read, as the
    // row may log lines while installing and may replace that member.
    const Updater::Fetcher fetcher = row.arrange(*this);
    logged.clear();
    const auto outcome = run(fetcher, cancelled);
    // Gives the real file calls back before the checks and the clean-up of the test's folders.
    failingCalls.reset();
    EXPECT_EQ(outcome.version, row.fallback);
    EXPECT_EQ(outcome.fallbacks, std::vector<std::int64_t>{row.fallback});
    ASSERT_GE(outcome.logs.size(), 2u);
    EXPECT_EQ(outcome.logs.back(), fallbackLine(row.fallback));
    // The reason must stand directly before the fallback line, so it is read from the second place
    // from the end. The list was asserted to hold two lines, without which this index would wrap
    // around.
    const std::string& why = outcome.logs[outcome.logs.size() - 2];
    EXPECT_TRUE(std::regex_match(why, std::regex("production_update_unavailable reason=" +
                                                 row.reason + " detail=\"" + row.detail + "\"")))
        << why;
    EXPECT_EQ(std::count_if(outcome.logs.begin(), outcome.logs.end(),
                            [](const std::string& line) {
                                return line.starts_with("production_update_unavailable ");
                            }),
              1);
}

// Defined before the rows that copy it: variables of one source file with dynamic initialization
// are set up in the order they are written, so below the table it would still be empty when the
// rows are built.
const std::string unexpectedAnswer = literally("Unexpected update server response.");

const ReasonRow reasonRows[] = {
    {"Connect", [](UpdateReasonTest& test) { return test.serverDown(); }, "connect", ".+"},
    {"Tls", [](UpdateReasonTest& test) { return test.fromImpostor(); }, "tls", ".+"},
    {"HttpStatus", [](UpdateReasonTest& test) { return test.fromHostile("status/404/"); },
     "http-status", unexpectedAnswer},
    {"Encoding", [](UpdateReasonTest& test) { return test.fromHostile("gzip/16/"); }, "encoding",
     unexpectedAnswer},
    {"Size",
     [](UpdateReasonTest& test) {
         // One byte more than a listing may have, sent in chunks and so without a declared length.
         // The limit is therefore met while the body arrives, which gives this message; a declared
         // length above the limit is refused earlier with another text.
         return test.fromHostile("chunked/" + std::to_string(Updater::envelopeLimit + 1) + "/");
     },
     "size", literally("Update response exceeded its signed size.")},
    {"Timeout",
     [](UpdateReasonTest& test) {
         // The idle limit of 1 s is reached long before the 30 s in all, so the detail must name
         // the silence and its 1000 milliseconds.
         return test.fromHostile("silent/", {.caFile = {}, .idle = 1000ms, .total = 30000ms});
     },
     "timeout",
     literally("Timeout was reached: the update server sent nothing for 1000 milliseconds.")},
    {"Digest",
     [](UpdateReasonTest& test) {
         auto fetcher = test.eightOverSeven();
         writeFile(test.servedFile("config v8"), "config v9");
         return fetcher;
     },
     "digest", literally("Downloaded update file did not match its signature."), 7},
    {"Signature",
     [](UpdateReasonTest& test) {
         // A listing in order, signed with another key.
         const Bytes foreign = signedEnvelope(TestKey(), updateDocument(8).dump());
         test.serveListing(std::string(asText(foreign)));
         return test.fromNginx();
     },
     "signature", literally("Update signature failed.")},
    {"Document",
     [](UpdateReasonTest& test) {
         // Has a payload but no signature field. The refusal is about the fields, so their check
         // comes before any signature is looked at.
         test.serveListing(R"({"payload":"e30="})");
         return test.fromNginx();
     },
     "document", literally("Unexpected update document fields.")},
    {"Older",
     [](UpdateReasonTest& test) {
         test.install(7, test.seven);
         std::filesystem::remove(test.workshop.envelope());
         EXPECT_EQ(test.workshop.publish(6, test.seven).status, 0);
         return test.fromNginx();
     },
     "older", literally("Older update refused."), 7},
    {"SameVersionChanged",
     [](UpdateReasonTest& test) {
         test.install(7, test.seven);
         // Version 7 again, with the content meant for 8. The number alone would look like no
         // update at all; the payload has to be compared with the accepted one to notice the
         // change.
         const auto published = test.workshop.publishWithoutPrevious(7, test.eight, {"--force"});
         EXPECT_EQ(published.status, 0) << published.err;
         return test.fromNginx();
     },
     "same-version-changed", literally("Changed payload at the same version."), 7},
    {"Disk",
     [](UpdateReasonTest& test) {
         auto fetcher = test.eightOverSeven();
         // The disk is full for the download.
         FileCalls calls = FileCalls::system();
         // Fails each write as a full disk would: -1 with errno set, which is where the words of
         // the detail come from.
         calls.write = [](int, const void*, size_t) -> ssize_t {
             errno = ENOSPC;
             return -1;
         };
         // Put in place last, after the installation of version 7 and the publication of 8.
         // Earlier, the installation itself would have failed.
         test.failingCalls.emplace(calls);
         return fetcher;
     },
     "disk", ".*No space left on device.*", 7},
    {"Cancelled",
     [](UpdateReasonTest& test) {
         // Captured by value, since this variable is gone by the time the run asks whether it was
         // cancelled.
         const auto start = Clock::now();
         test.cancelled = [start] { return Clock::now() - start > 300ms; };
         return test.fromHostile("silent/");
     },
     "cancelled", literally("Update cancelled.")},
    {"Other",
     [](UpdateReasonTest& test) {
         auto fetcher = test.eightOverSeven();
         // An error of the platform that carries no reason, before any step tells one.
         return Updater::Fetcher([fetcher](const std::string& name, std::int64_t limit,
                                           std::stop_token cancelled, const Updater::Sink& sink) {
             // The quotes and the line break in the text test how the log escapes a detail: it
             // must stay on one line, with \" and \n written out. Only the listing fails this way;
             // other names would go on to the real fetcher.
             if (name == "mac.json") throw PlatformError("the disk \"failed\"\nbadly");
             fetcher(name, limit, cancelled, sink);
         });
     },
     "other", literally(R"(the disk \"failed\"\nbadly)"), 7},
};

INSTANTIATE_TEST_SUITE_P(EveryCause, UpdateReasonTest, ::testing::ValuesIn(reasonRows),
                         [](const auto& info) { return info.param.name; });

// A server that sends correct bytes slowly: every answer drips in five pieces 0.25 s apart, so
// takes 1.25 s, well within its own limit of 2 s, and the listing and three files 5 s in all.
class DrippingServerTest : public UpdateRunTest {
  public:
    // Version 7 is installed from nginx at full speed; only the update to 8 is then taken from the
    // slow server, which hands out the same published folder.
    void SetUp() override {
        UpdateRunTest::SetUp();
        install(7, seven);
        const auto published = workshop.publish(8, eight);
        ASSERT_EQ(published.status, 0) << published.err;
        dripping = std::make_unique<HostileServer>(*certificates,
                                                   workshop.out() / "updates/production-v1");
    }
    // The files' downloads stall when fewer than `leastBytes` arrive in a second; the listing
    // keeps its limit in all, 2 s.
    Outcome runWith(std::int64_t leastBytes) {
        const TransferSettings settings{.caFile = {}, .idle = 1000ms, .total = 2000ms};
        return run(
            fetcherFor(dripping->origin() + "drip/250/", settings), [] { return false; },
            StallRule{.window = 1000ms, .leastBytes = leastBytes});
    }

    const ReleaseChanges eight = {{"data/Config/config.pk", "config v8"},
                                  {"engine.exe", "engine v8"},
                                  {"data/Sound/new.ogg", "a new sound"},
                                  {"map/m01.dat", std::nullopt}};
    std::unique_ptr<HostileServer> dripping;
};

TEST_F(DrippingServerTest, IsCutWhenItsRateFallsBelowTheStallRuleAndTheInstalledReleaseStarts) {
    // The three files are 9, 9 and 11 bytes long, so the 1000 bytes the rule wants within a second
    // cannot be reached however they arrive.
    const auto outcome = runWith(1000);
    EXPECT_EQ(outcome.version, 7);
    EXPECT_EQ(outcome.fallbacks, std::vector<std::int64_t>{7});
    EXPECT_EQ(contentOf(game()), release(seven));
    std::vector<std::string> lines = withoutElapsed(outcome.logs);
    ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
    // Up to two of the three files may be complete before the stall is noticed, depending on
    // timing. Three would mean that the rule came too late to cut anything.
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("production_update_fetched files=[0-2] "
                                                      "bytes=[0-9]+ elapsed_s=T complete=0")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(
        outcome.logs[1],
        std::regex("production_update_unavailable reason=timeout detail=\"The update downloads "
                   "stalled: [0-9]+ bytes arrived over the last 1.000 s \\([0-9]+ bytes/s\\), "
                   "fewer than the 1000 they need.\"")))
        << outcome.logs[1];
    EXPECT_EQ(lines[2], fallbackLine(7));
}

TEST_F(DrippingServerTest, TakesWhatItTakesWhileItsBytesKeepComing) {
    // Every answer takes 1.25 s; the files' bytes come all the while.
    const auto outcome = runWith(1);
    // All files arrive although the run takes longer than the 2 s limit: that limit is for the
    // listing, and the files only have to keep at least one byte coming in each window. The 29
    // bytes are 9 + 9 + 11; the removed map needs no download.
    EXPECT_EQ(outcome.version, 8);
    EXPECT_TRUE(outcome.fallbacks.empty());
    EXPECT_EQ(contentOf(game()), release(eight));
    EXPECT_EQ(withoutElapsed(outcome.logs),
              std::vector<std::string>{
                  "production_update_fetched files=3 bytes=29 elapsed_s=T complete=1"});
}

// A large file that an update changes a little: version 7 installs it, version 8 changes it in
// place and inserts a block, as a game patch does.
class DeltaUpdateTest : public UpdateRunTest {
  public:
    static constexpr const char* bigPath = "data/Pack/big.gpk";
    // 2,109,497 bytes: large enough to be published with a chunk index, and no round number, so
    // the last piece of the file is an odd one.
    static constexpr std::size_t bigBytes = 2 * 1'048'576 + 12'345;

    void SetUp() override {
        UpdateRunTest::SetUp();
        install(7, {{bigPath, asString(original)}});
    }

    static std::string asString(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }
    // Publishes version 8 with the large file as it was and `content` added at `path`.
    void publishAdding(const std::string& path, const Bytes& content) {
        eight = {{bigPath, asString(original)}, {path, asString(content)}};
        const auto published = workshop.publish(8, eight);
        ASSERT_EQ(published.status, 0) << published.err;
    }
    // Publishes version 8 with `content` for the large file.
    void publishEight(const Bytes& content) {
        eight = {{bigPath, asString(content)}};
        const auto published = workshop.publish(8, eight);
        ASSERT_EQ(published.status, 0) << published.err;
    }
    std::filesystem::path channel() const { return workshop.out() / "updates/production-v1"; }
    std::filesystem::path indexOf(const Bytes& content) const {
        return channel() / "files" / ChunkIndex::fileName(Updater::sha(content));
    }
    Location cache() const { return state() / "ProductionUpdate-v1/cache"; }

    // Fetchers from `origin` that record the ranges asked for, and, when a whole file is about to
    // be fetched, the staging files the cache held then.
    void serveFrom(const std::string& origin) {
        // Must be called before run(whole), as it fills both `whole` and `ranges`. Once `ranges`
        // is set, run() hands it to the updater, which may then build files from predecessors and
        // continue partial ones. The lists of names are filled without a lock, and the tests that
        // use these fetchers leave the concurrency at 1.
        auto fetchers = httpsFetchers(origin, {.caFile = certificates->ca.string()});
        whole = [this, inner = fetchers.whole](const std::string& name, std::int64_t limit,
                                               std::stop_token cancelled,
                                               const Updater::Sink& sink) {
            if (name.ends_with(".zst")) copiesAsked.push_back(name);
            // Leaves the names of plain files only: the listing lies outside "files/", and chunk
            // indexes and compressed copies are told by their endings. An entry here thus means
            // that a file was really fetched whole and plain.
            if (name.starts_with("files/") && !name.ends_with(".chunks") &&
                !name.ends_with(".zst")) {
                wholeFiles.push_back(name);
                // The folder need not exist yet, and iterating over a missing one throws. Looking
                // at this very moment catches staging files of a refused delta or copy that a
                // later clean-up would hide.
                if (std::filesystem::exists(cache())) {
                    for (const auto& entry : std::filesystem::directory_iterator(cache())) {
                        if (Updater::isStagingName(entry.path().filename().string())) {
                            stagingAtWholeFile.push_back(entry.path().filename());
                        }
                    }
                }
            }
            inner(name, limit, cancelled, sink);
        };
        ranges = [this, inner = fetchers.ranges](
                     const std::string& name, const Updater::ByteRange& range,
                     std::stop_token cancelled, const Updater::Sink& sink) {
            {
                // One download asks for the slots of its finer index at once.
                const std::lock_guard guard(recording);
                asked.push_back(range);
            }
            inner(name, range, cancelled, sink);
        };
    }

    // The update ends in version 8, byte for byte, with one delta line among the launcher lines.
    std::string installsEightWithOneDeltaLine() {
        const auto outcome = run(whole);
        EXPECT_EQ(outcome.version, 8);
        EXPECT_TRUE(outcome.fallbacks.empty());
        EXPECT_EQ(contentOf(game()), release(eight));
        std::vector<std::string> deltas;
        for (const auto& line : outcome.logs) {
            if (line.starts_with("production_update_delta ")) deltas.push_back(line);
        }
        EXPECT_EQ(deltas.size(), 1u) << ::testing::PrintToString(outcome.logs);
        return deltas.empty() ? std::string() : deltas.front();
    }

    // Random bytes from a fixed seed, so each run sees the same file. They do not compress and
    // hardly repeat, so chunks found in both versions are there because the content was kept and
    // not by coincidence.
    const Bytes original = randomBytes(bigBytes, 24);
    ReleaseChanges eight;
    Updater::Fetcher whole;
    std::vector<Updater::ByteRange> asked;
    std::mutex recording;
    std::vector<std::string> wholeFiles;
    // Compressed copies asked for, apart from the plain files.
    std::vector<std::string> copiesAsked;
    std::vector<std::filesystem::path> stagingAtWholeFile;
};

TEST_F(DeltaUpdateTest, FetchesOnlyTheChunksThePredecessorLacksInFileOrder) {
    // Two places overwritten and one block inserted between them, 2 * 4096 + 65,536 = 73,728 bytes
    // in all. The insertion moves everything behind it by 65,536, so the rest can only be reused
    // if chunks are found by content and not by position.
    const Patch patch{.overwrites = {{100'000, 4096}, {1'500'000, 4096}},
                      .insertion = {900'000, 65'536}};
    const Bytes next = patched(original, patch, 5);
    publishEight(next);
    serveFrom(nginx->origin());
    const std::string line = installsEightWithOneDeltaLine();

    // What the chunks of both files alone say should be fetched, worked out here.
    std::set<std::string> held;
    // A set of digests, as the place of a chunk in the old file does not matter. Each chunk of the
    // new file whose digest is in it could be copied, which gives the amount a plan of whole
    // chunks would reuse.
    for (const auto& chunk : chunksOf(original)) held.insert(chunk.sha256);
    std::int64_t chunksReused = 0;
    for (const auto& chunk : chunksOf(next)) {
        if (held.contains(chunk.sha256)) chunksReused += chunk.length;
    }
    const auto size = static_cast<std::int64_t>(next.size());
    const auto indexBytes = static_cast<std::int64_t>(std::filesystem::file_size(indexOf(next)));
    const auto finerBytes = static_cast<std::int64_t>(
        std::filesystem::file_size(channel() / "files" / FinerIndex::fileName(Updater::sha(next))));
    EXPECT_TRUE(wholeFiles.empty()) << ::testing::PrintToString(wholeFiles);
    // Ranges of the file that follow each other in file order, adjacent chunks asked as one,
    // several at once; ranges of the finer index beside them; fewer bytes than whole chunks around
    // each change, and no fewer than changed.
    std::sort(asked.begin(), asked.end(),
              [](const auto& a, const auto& b) { return a.offset < b.offset; });
    std::int64_t end = -1;
    std::int64_t ranged = 0;
    std::int64_t finerAsked = 0;
    for (const auto& range : asked) {
        // Both kinds of range are in one list and are told apart by the total size they state:
        // that of the finer index or that of the file.
        if (range.fileBytes == finerBytes) {
            finerAsked += range.length;
            continue;
        }
        // Strictly greater, so ranges that merely touch fail too: they should have been joined
        // into one request. The start value of -1 lets a first range begin at 0.
        EXPECT_GT(range.offset, end);
        EXPECT_EQ(range.fileBytes, size);
        end = range.offset + range.length;
        ranged += range.length;
    }
    EXPECT_GT(finerAsked, 0);
    EXPECT_LT(finerAsked, finerBytes / 4) << "the finer index is asked for where it is needed";
    // The line must add up with the requests seen: what was not fetched of the file was reused,
    // and what was fetched includes the chunk index and the asked parts of the finer index, not
    // just the file's own bytes.
    EXPECT_EQ(line,
              "production_update_delta files=1 reused_bytes=" + std::to_string(size - ranged) +
                  " fetched_bytes=" + std::to_string(indexBytes + finerAsked + ranged) +
                  " fallbacks=0");
    // Holds the result between two bounds. It must beat a plan that fetches whole chunks around
    // each change, yet cannot be smaller than the changed bytes. The allowance of six of the
    // largest finer chunks comes to two for each of the three changes, one at either side.
    EXPECT_LT(ranged, size - chunksReused);
    EXPECT_GE(ranged, patch.changedBytes());
    EXPECT_LE(ranged, patch.changedBytes() + 6 * FinerRule::maximum);
}

TEST_F(DeltaUpdateTest, AFileWithoutAPredecessorOrBelowTheIndexSizeComesWhole) {
    const Bytes next = patched(original, {.overwrites = {}, .insertion = {0, 1000}}, 9);
    // Three different reasons to come whole: the first has a predecessor but loses its index
    // below, the second has no predecessor, and the third is too small for an index. Only the
    // first counts as a fallback, since for the others no delta was begun.
    eight = {{bigPath, asString(next)},
             {"data/Pack/new.gpk", asString(randomBytes(bigBytes, 3))},
             {"data/Config/config.pk", "config v8"}};
    ASSERT_EQ(workshop.publish(8, eight).status, 0);
    std::filesystem::remove(indexOf(next));
    serveFrom(nginx->origin());
    const std::string line = installsEightWithOneDeltaLine();
    // Only the large file with a predecessor tried; its index is missing.
    EXPECT_TRUE(std::regex_match(line, std::regex("production_update_delta files=0 reused_bytes=0 "
                                                  "fetched_bytes=0 fallbacks=1")))
        << line;
    EXPECT_EQ(wholeFiles.size(), 3u);
    EXPECT_TRUE(asked.empty());
}

// With the production fetchers, large files that an update changes a little are built at once,
// each from its own predecessor, while one whose index is missing comes whole.
// Runs the product's threads side by side, as the thread sanitizer's run selects.
class DeltaUpdateAcrossThreadsTest : public DeltaUpdateTest {};

TEST_F(DeltaUpdateAcrossThreadsTest, SeveralAreBuiltAtOnceEachFromItsOwnPredecessor) {
    ReleaseChanges nine{{bigPath, asString(original)}};
    // `eight` gets the old content of the four files and `nine` the patched one, while the first
    // large file is the same in both and needs no download.
    eight = nine;
    Bytes withoutIndex;
    for (int n = 0; n < 4; ++n) {
        const Bytes before = randomBytes(bigBytes, 40 + n);
        // Overwritten on each pass, so after the loop it holds the last of the four, big-3, whose
        // index is then removed. The seeds differ per file, so a file built from the wrong
        // predecessor would not come out right.
        withoutIndex = patched(
            before, {.overwrites = {{30'000, 4096}}, .insertion = {1'100'000, 8000}}, 50 + n);
        const std::string path = "data/Pack/big-" + std::to_string(n) + ".gpk";
        eight[path] = asString(before);
        nine[path] = asString(withoutIndex);
    }
    install(8, eight);
    ASSERT_EQ(workshop.publish(9, nine).status, 0);
    std::filesystem::remove(indexOf(withoutIndex));

    // The chunk indexes are what every delta asks for first.
    FetchesInFlight indexes;
    std::mutex mutex;
    std::multiset<std::string> wholeFetched;
    auto fetchers = httpsFetchers(nginx->origin(), {.caFile = certificates->ca.string()});
    concurrency = DownloadRunner::shippedWidth;
    ranges = fetchers.ranges;
    const auto counting = [&, inner = fetchers.whole](const std::string& name, std::int64_t limit,
                                                      std::stop_token cancelled,
                                                      const Updater::Sink& sink) {
        // Only index downloads are counted, and the first waits for a second. Deltas built one
        // after another would ask for their indexes one at a time and show a highest count of 1.
        if (name.ends_with(".chunks")) {
            indexes.during([&] { inner(name, limit, cancelled, sink); });
            return;
        }
        // Random bytes have no compressed copy: it is asked for, and missing.
        if (name.ends_with(".zst")) return inner(name, limit, cancelled, sink);
        {
            std::lock_guard lock(mutex);
            wholeFetched.insert(name);
        }
        inner(name, limit, cancelled, sink);
    };
    const auto outcome = run(counting);
    EXPECT_EQ(outcome.version, 9);
    EXPECT_EQ(contentOf(game()), release(nine));
    EXPECT_GE(indexes.most(), 2u);
    // The listing and the one file without an index, each once. The other three were built from
    // ranges, which matches files=3 and fallbacks=1 in the delta line.
    EXPECT_EQ(wholeFetched,
              (std::multiset<std::string>{"mac.json", "files/" + Updater::sha(withoutIndex)}));
    const auto delta = std::find_if(outcome.logs.begin(), outcome.logs.end(), [](const auto& line) {
        return line.starts_with("production_update_delta ");
    });
    ASSERT_NE(delta, outcome.logs.end());
    EXPECT_TRUE(std::regex_match(*delta, std::regex("production_update_delta files=3 "
                                                    "reused_bytes=[0-9]+ fetched_bytes=[0-9]+ "
                                                    "fallbacks=1")))
        << *delta;
}

// A small patch of the large file, served by nginx or by the hostile server.
class DeltaPatchTest : public DeltaUpdateTest {
  public:
    // A small patch, published, its index rewritten by `lie` when given.
    std::string patchedFrom(const std::string& origin,
                            const std::function<Bytes(ChunkIndex)>& lie = {}) {
        // Published first and falsified after: publishing writes the true index, which is then
        // decoded, changed by `lie` and written back in its place. The signed listing stays
        // untouched, so only the index is wrong. A row that wants another file must set `next`
        // before calling this.
        publishEight(next);
        if (lie) {
            const Bytes encoded = toBytes(readFile(indexOf(next)));
            writeFile(indexOf(next),
                      asString(lie(readChunkIndex(encoded, static_cast<std::int64_t>(next.size()),
                                                  Updater::sha(next)))));
        }
        return origin;
    }
    std::string fromHostile(const std::string& mode) {
        // The mode picks how the server answers requests for a range; the files come from the
        // published folder. The server is kept in the fixture because the origin is used long
        // after this returns.
        hostile = std::make_unique<HostileServer>(*certificates, channel());
        return patchedFrom(hostile->origin() + "ranged/" + mode + "/");
    }

    Bytes next =
        patched(original, {.overwrites = {{50'000, 4096}}, .insertion = {1'200'000, 9000}}, 7);
    std::unique_ptr<HostileServer> hostile;
};

// A range cut short is the line's failure, not a refusal: the delta keeps what it built, as a
// whole download keeps its partial file, and the next attempt continues it from its end.
TEST_F(DeltaPatchTest, ADeltaCutShortKeepsWhatItBuiltForTheNextAttempt) {
    serveFrom(fromHostile("short"));
    const auto cut = run(whole);
    EXPECT_EQ(cut.version, 7);
    // Named after the digest of the finished file, so the next attempt finds it by what it wants
    // to build and a different release would not pick it up.
    const Location partial = cache() / (Updater::sha(next) + ".partial");
    const Bytes kept = toBytes(readFile(partial));
    // An empty file would also pass as a prefix, so it is ruled out before the comparison.
    ASSERT_GT(kept.size(), 0u);
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), next.begin())) << "a prefix of the file";

    asked.clear();
    wholeFiles.clear();
    serveFrom(nginx->origin());
    installsEightWithOneDeltaLine();
    EXPECT_TRUE(wholeFiles.empty());
    for (const auto& range : asked) {
        if (range.fileBytes != static_cast<std::int64_t>(next.size())) continue;  // finer index
        // Nothing before the end of the kept part may be asked for again. Ranges of the finer
        // index are skipped above, as their offsets count within another file.
        EXPECT_GE(range.offset, static_cast<std::int64_t>(kept.size())) << "asked again";
    }
}

// Every way a delta can be refused: the update still ends in version 8, the file fetched whole
// once, and nothing of the delta was left in the cache when the whole file began.
class DeltaFallbackTest;
// One way for a delta to fail. `asksRanges` tells how far it must get: false when the index or the
// plan is refused before any range is requested, true when only the answer to a range shows the
// fault.
struct DeltaFallbackRow {
    std::string name;
    // Publishes version 8 and prepares the server; answers the origin to fetch from.
    std::function<std::string(DeltaFallbackTest&)> arrange;
    // Whether the refusal comes from a range answer rather than from the index or the plan.
    bool asksRanges = false;
};
void PrintTo(const DeltaFallbackRow& row, std::ostream* out) {
    *out << row.name;
}

class DeltaFallbackTest : public DeltaPatchTest,
                          public ::testing::WithParamInterface<DeltaFallbackRow> {};

TEST_P(DeltaFallbackTest, FetchesTheWholeFileOnceAndLeavesNothingOfTheDelta) {
    serveFrom(GetParam().arrange(*this));
    const std::string line = installsEightWithOneDeltaLine();
    EXPECT_TRUE(std::regex_match(
        line, std::regex("production_update_delta files=0 reused_bytes=0 fetched_bytes=[0-9]+ "
                         "fallbacks=1")))
        << line;
    // Exactly one name in the list: the fallback is neither skipped nor repeated.
    EXPECT_EQ(wholeFiles, std::vector<std::string>{"files/" + Updater::sha(next)});
    EXPECT_TRUE(stagingAtWholeFile.empty()) << ::testing::PrintToString(stagingAtWholeFile);
    EXPECT_EQ(!asked.empty(), GetParam().asksRanges);
}

const DeltaFallbackRow deltaFallbacks[] = {
    {"NoIndex",
     [](DeltaFallbackTest& test) {
         const auto origin = test.patchedFrom(test.nginx->origin());
         std::filesystem::remove(test.indexOf(test.next));
         return origin;
     }},
    {"IndexOverItsBound",
     [](DeltaFallbackTest& test) {
         const auto origin = test.patchedFrom(test.nginx->origin());
         // One byte above the largest index a file of this size may have, so it is refused by its
         // size, whatever it holds.
         writeFile(test.indexOf(test.next),
                   std::string(static_cast<std::size_t>(ChunkIndex::sizeLimit(
                                   static_cast<std::int64_t>(test.next.size()))) +
                                   1,
                               'x'));
         return origin;
     }},
    // The predecessor's own chunks offered for the new file: every one would be copied.
    {"IndexWithWrongChunkDigests",
     [](DeltaFallbackTest& test) {
         // Starts from the old file and overwrites 5000 bytes, so the length stays the same and
         // the old file's chunks add up to it. With every chunk present in the predecessor, no
         // range is needed, and only the digest of the finished file can show that the index was
         // wrong.
         test.next = test.original;
         std::fill_n(test.next.begin() + 300'000, 5000, std::uint8_t{0x5a});
         return test.patchedFrom(test.nginx->origin(), [&test](ChunkIndex index) {
             index.chunks = chunksOf(test.original);
             return writeChunkIndex(index);
         });
     }},
    {"IndexWhoseLengthsDoNotAddUp",
     [](DeltaFallbackTest& test) {
         return test.patchedFrom(test.nginx->origin(), [](ChunkIndex index) {
             // The lengths now add up to one byte more than the signed size; the number of chunks
             // and their digests are still right.
             index.chunks.back().length += 1;
             return writeChunkIndex(index);
         });
     }},
    {"IndexWithMoreChunksThanBytes",
     [](DeltaFallbackTest& test) {
         return test.patchedFrom(test.nginx->origin(), [](ChunkIndex index) {
             Bytes encoded = writeChunkIndex(index);
             // The chunk count, little-endian after the magic and the version.
             encoded[12] = encoded[13] = encoded[14] = encoded[15] = 0xff;
             return encoded;
         });
     }},
    {"WholeFileForARange", [](DeltaFallbackTest& test) { return test.fromHostile("whole"); }, true},
    {"AnotherRange", [](DeltaFallbackTest& test) { return test.fromHostile("other-range"); }, true},
    {"AnotherTotal", [](DeltaFallbackTest& test) { return test.fromHostile("other-total"); }, true},
    {"LongRange", [](DeltaFallbackTest& test) { return test.fromHostile("long"); }, true},
    // Nothing in common: the ranges would cost more than the file.
    {"MoreThanTheWholeFile",
     [](DeltaFallbackTest& test) {
         // As long as the old file but with no chunk in common, so the whole content would have to
         // come by range, with the index on top. The plan is given up before the first range,
         // which is why this row leaves `asksRanges` false.
         test.next = randomBytes(DeltaUpdateTest::bigBytes, 99);
         return test.patchedFrom(test.nginx->origin());
     }},
};

INSTANTIATE_TEST_SUITE_P(EveryRefusal, DeltaFallbackTest, ::testing::ValuesIn(deltaFallbacks),
                         [](const auto& info) { return info.param.name; });

// A file with no predecessor, downloaded whole, cut short, and continued by the next attempt.
class ResumeTest : public DeltaUpdateTest {
  public:
    // The base installs version 7 first; version 8 is then only published, so each test decides
    // how it is fetched. The added file is random, so it has no compressed copy and comes plain.
    void SetUp() override {
        DeltaUpdateTest::SetUp();
        publishAdding(newPath, added);
    }
    Location partial() const { return cache() / (Updater::sha(added) + ".partial"); }
    std::string addedName() const { return "files/" + Updater::sha(added); }
    // Forgets the requests of the first attempt, so that the checks after the second speak of that
    // one alone.
    void clearRecords() {
        asked.clear();
        wholeFiles.clear();
    }

    static constexpr const char* newPath = "data/Pack/added.gpk";
    static constexpr std::int64_t cutAt = 1'000'000;
    const Bytes added = randomBytes(bigBytes, 31);
    std::unique_ptr<HostileServer> hostile;
};

TEST_F(ResumeTest, ADownloadCutMidFileIsContinuedFromItsEnd) {
    hostile = std::make_unique<HostileServer>(*certificates, channel());
    serveFrom(hostile->origin() + "cut/" + std::to_string(cutAt) + "/");
    const auto cut = run(whole);
    EXPECT_EQ(cut.version, 7);
    EXPECT_EQ(cut.fallbacks, std::vector<std::int64_t>{7});
    struct stat kept {};
    // Uses lstat so that a symbolic link in the place of the partial file would show as a link and
    // fail the check for a regular file.
    ASSERT_EQ(::lstat(partial().c_str(), &kept), 0);
    EXPECT_TRUE(S_ISREG(kept.st_mode));
    EXPECT_EQ(kept.st_uid, ::geteuid());
    // The mode asked for at creation, less the bits the process's creation mask takes away, so the
    // check holds under whatever mask the tests run with.
    EXPECT_EQ(kept.st_mode & 0777, Updater::newFileMode & ~creationMask());
    EXPECT_EQ(kept.st_size, cutAt);

    clearRecords();
    serveFrom(nginx->origin());
    const auto outcome = run(whole);
    EXPECT_EQ(outcome.version, 8);
    EXPECT_EQ(contentOf(game()), release(eight));
    const auto size = static_cast<std::int64_t>(added.size());
    // A single request from the cut to the end: 2,109,497 - 1,000,000 = 1,109,497 bytes. The log
    // line below must state the same number, not the size of the file, as only the rest was
    // downloaded in this run.
    EXPECT_EQ(asked, (std::vector<Updater::ByteRange>{
                         {.offset = cutAt, .length = size - cutAt, .fileBytes = size}}));
    EXPECT_TRUE(std::find(wholeFiles.begin(), wholeFiles.end(), addedName()) == wholeFiles.end());
    EXPECT_EQ(withoutElapsed(outcome.logs),
              std::vector<std::string>{"production_update_fetched files=1 bytes=" +
                                       std::to_string(size - cutAt) + " elapsed_s=T complete=1"});
}

// A new file that compresses well, published with its compressed copy beside it.
class CompressedCopyTest : public DeltaUpdateTest {
  public:
    void SetUp() override {
        DeltaUpdateTest::SetUp();
        publishAdding(newPath, content);
        // The other tests of this fixture rest on a copy having been published. Without this
        // check, a missing one would show only as an unexplained plain download.
        ASSERT_TRUE(std::filesystem::exists(copyPath()));
    }
    std::filesystem::path copyPath() const {
        return channel() / "files" / CompressedCopy::fileName(Updater::sha(content));
    }
    std::string copyName() const {
        return "files/" + CompressedCopy::fileName(Updater::sha(content));
    }
    std::string plainName() const { return "files/" + Updater::sha(content); }
    Location copyPartial() const {
        return cache() / (CompressedCopy::fileName(Updater::sha(content)) + ".partial");
    }
    std::int64_t copyBytes() const {
        return static_cast<std::int64_t>(std::filesystem::file_size(copyPath()));
    }
    std::string compressedLine(std::int64_t sent) const {
        return "production_update_compressed files=1 sent_bytes=" + std::to_string(sent) +
               " file_bytes=" + std::to_string(content.size());
    }
    static bool isCompressedLine(const std::string& line) {
        return line.starts_with("production_update_compressed ");
    }

    // Bytes of sixteen values: they compress to about half.
    static Bytes compressible() {
        Bytes data = randomBytes(700'000, 61);
        // Keeps the low four bits of each random byte, which gives the letters 'a' to 'p'. Four
        // bits of information in eight explain the half, and a copy that size stays large enough
        // to be cut in the middle.
        for (auto& byte : data) byte = static_cast<std::uint8_t>('a' + (byte & 15));
        return data;
    }

    static constexpr const char* newPath = "data/Pack/text.gpk";
    const Bytes content = compressible();
    std::unique_ptr<HostileServer> hostile;
};

TEST_F(CompressedCopyTest, AFileComesAsItsCopyDecodedOnTheWay) {
    serveFrom(nginx->origin());
    const auto outcome = run(whole);
    EXPECT_EQ(outcome.version, 8);
    EXPECT_EQ(contentOf(game()), release(eight));
    EXPECT_EQ(copiesAsked, std::vector<std::string>{copyName()});
    EXPECT_TRUE(wholeFiles.empty()) << ::testing::PrintToString(wholeFiles);
    // The line has to name the size of the copy as sent beside that of the decoded file, and to
    // appear exactly once.
    EXPECT_EQ(std::count(outcome.logs.begin(), outcome.logs.end(), compressedLine(copyBytes())), 1)
        << ::testing::PrintToString(outcome.logs);
}

// A copy cut short keeps its own bytes, not what they decoded to; the next attempt decodes them
// again and asks for the rest of the copy from their end.
TEST_F(CompressedCopyTest, ACutCopyIsContinuedByRangeFromItsEnd) {
    hostile = std::make_unique<HostileServer>(*certificates, channel());
    // A cut inside the compressed frame, so what was decoded up to there is only a part of the
    // file.
    const std::int64_t cutAt = copyBytes() / 2;
    serveFrom(hostile->origin() + "cut/" + std::to_string(cutAt) + "/");
    EXPECT_EQ(run(whole).version, 7);
    EXPECT_EQ(static_cast<std::int64_t>(std::filesystem::file_size(copyPartial())), cutAt);
    EXPECT_FALSE(std::filesystem::exists(cache() / (Updater::sha(content) + ".partial")))
        << "the decoded bytes are not kept";

    asked.clear();
    copiesAsked.clear();
    serveFrom(nginx->origin());
    const auto outcome = run(whole);
    EXPECT_EQ(outcome.version, 8);
    EXPECT_EQ(contentOf(game()), release(eight));
    // The client knows only the largest size a copy may have, not the real one. It therefore asks
    // from the cut to the end of whatever is there, and states the bound in place of the total.
    const std::int64_t limit = CompressedCopy::sizeLimit(static_cast<std::int64_t>(content.size()));
    EXPECT_EQ(asked,
              (std::vector<Updater::ByteRange>{
                  {.offset = cutAt, .length = limit - cutAt, .fileBytes = limit, .toEnd = true}}));
    EXPECT_TRUE(copiesAsked.empty()) << "the copy was fetched again from its start";
    EXPECT_TRUE(wholeFiles.empty());
    EXPECT_EQ(
        std::count(outcome.logs.begin(), outcome.logs.end(), compressedLine(copyBytes() - cutAt)),
        1)
        << ::testing::PrintToString(outcome.logs);
}

// A copy that is not what it must be gives the plain file, once, and nothing of the copy stays.
class CompressedCopyRefusalTest;
struct CopyRefusalRow {
    std::string name;
    // Rewrites the stored copy of `content`, or prepares the server; answers the origin.
    std::function<std::string(CompressedCopyRefusalTest&)> arrange;
};
void PrintTo(const CopyRefusalRow& row, std::ostream* out) {
    *out << row.name;
}

class CompressedCopyRefusalTest : public CompressedCopyTest,
                                  public ::testing::WithParamInterface<CopyRefusalRow> {
  public:
    // Replaces the stored copy and keeps the listing and the plain file, so a refused copy still
    // has a correct file behind it.
    std::string withCopy(const Bytes& copy) {
        writeFile(copyPath(), asString(copy));
        return nginx->origin();
    }
};

TEST_P(CompressedCopyRefusalTest, GivesThePlainFileOnce) {
    serveFrom(GetParam().arrange(*this));
    const auto outcome = run(whole);
    EXPECT_EQ(outcome.version, 8);
    EXPECT_EQ(contentOf(game()), release(eight));
    // Each is asked for once: the copy is not tried a second time, and the plain file follows it.
    EXPECT_EQ(copiesAsked, std::vector<std::string>{copyName()});
    EXPECT_EQ(wholeFiles, std::vector<std::string>{plainName()});
    EXPECT_TRUE(stagingAtWholeFile.empty()) << ::testing::PrintToString(stagingAtWholeFile);
    // The version arrived, but not by way of the copy, so the log must not claim a saving.
    EXPECT_TRUE(std::none_of(outcome.logs.begin(), outcome.logs.end(), isCompressedLine))
        << ::testing::PrintToString(outcome.logs);
}

const CopyRefusalRow copyRefusals[] = {
    {"Missing",
     [](CompressedCopyRefusalTest& test) {
         std::filesystem::remove(test.copyPath());
         return test.nginx->origin();
     }},
    {"InflatesPastTheSignedSize",
     [](CompressedCopyRefusalTest& test) {
         // A valid frame that decodes to 700,001 bytes, one more than was signed. Decoding has to
         // stop at the signed size and not trust what the frame goes on to yield.
         Bytes longer = test.content;
         longer.push_back(0);
         return test.withCopy(zstdFrame(longer));
     }},
    {"DecodesToOtherBytes",
     [](CompressedCopyRefusalTest& test) {
         Bytes other = test.content;
         // One bit changed, so the frame is valid and the length right. Nothing but the digest of
         // the decoded file can tell.
         other[123'456] ^= 0x01;
         return test.withCopy(zstdFrame(other));
     }},
    {"Truncated",
     [](CompressedCopyRefusalTest& test) {
         const Bytes frame = toBytes(readFile(test.copyPath()));
         // The first half of the real copy: all bytes are genuine, but the frame does not end.
         // Unlike a download that was cut short, the server calls this the complete copy, so it is
         // refused and not kept for continuing.
         return test.withCopy(Bytes(frame.begin(), frame.begin() + frame.size() / 2));
     }},
    {"BytesAfterItsFrame",
     [](CompressedCopyRefusalTest& test) {
         Bytes frame = toBytes(readFile(test.copyPath()));
         // The frame decodes to the right file and ends properly, followed by one byte that does
         // not belong to it. That alone is enough to refuse the copy.
         frame.push_back(0);
         return test.withCopy(frame);
     }},
    {"LargerThanItsBound",
     [](CompressedCopyRefusalTest& test) {
         // One byte above the bound for a copy of this file. The request for the copy fails on its
         // size, without the content having to be decoded.
         return test.withCopy(Bytes(static_cast<std::size_t>(CompressedCopy::sizeLimit(
                                        static_cast<std::int64_t>(test.content.size()))) +
                                        1,
                                    0));
     }},
    {"AnsweredWithAContentEncoding",
     [](CompressedCopyRefusalTest& test) {
         test.hostile =
             std::make_unique<HostileServer>(*UpdateRunTest::certificates, test.channel());
         return test.hostile->origin() + "encoded/";
     }},
};

INSTANTIATE_TEST_SUITE_P(EveryRefusal, CompressedCopyRefusalTest, ::testing::ValuesIn(copyRefusals),
                         [](const auto& info) { return info.param.name; });

// What a partial file holds is never trusted: one that cannot be the start of the file, or a
// server that will not continue it, gives the file whole, once.
class PartialFileTest;
// What an earlier attempt left behind and what must come of it. The two flags are independent: a
// range may be asked for and the whole file still be needed, when the damage shows only at the
// end.
struct PartialFileRow {
    std::string name;
    // The partial file's content, from the file it should become.
    std::function<Bytes(const Bytes&)> partial;
    // The whole-file fetcher's origin's answer kind, "" for nginx.
    std::string hostileKind;
    bool asksRange;
    bool fetchesWhole;
};
void PrintTo(const PartialFileRow& row, std::ostream* out) {
    *out << row.name;
}

class PartialFileTest : public ResumeTest, public ::testing::WithParamInterface<PartialFileRow> {};

TEST_P(PartialFileTest, IsContinuedOnlyWhileItCanBeTheFile) {
    const PartialFileRow& row = GetParam();
    // Version 8 has not been fetched yet, so the cache folder has to be made before a partial file
    // can be placed in it under the name the updater looks for.
    std::filesystem::create_directories(cache());
    writeFile(partial(), asString(row.partial(added)), 0600);
    if (row.hostileKind.empty()) {
        serveFrom(nginx->origin());
    } else {
        hostile = std::make_unique<HostileServer>(*certificates, channel());
        serveFrom(hostile->origin() + row.hostileKind);
    }
    const auto outcome = run(whole);
    EXPECT_EQ(outcome.version, 8);
    EXPECT_EQ(contentOf(game()), release(eight));
    EXPECT_EQ(!asked.empty(), row.asksRange);
    // Counts only the added file among the plain downloads, which must be fetched once or not at
    // all.
    EXPECT_EQ(std::count(wholeFiles.begin(), wholeFiles.end(), addedName()),
              row.fetchesWhole ? 1 : 0);
}

const PartialFileRow partialFiles[] = {
    {"TheFileWhole", [](const Bytes& file) { return file; }, "", false, false},
    {"ItsStart", [](const Bytes& file) { return Bytes(file.begin(), file.begin() + 700'000); }, "",
     true, false},
    {"ADamagedStart",
     [](const Bytes& file) {
         Bytes start(file.begin(), file.begin() + 700'000);
         // The length is still that of a possible start, so the rest is asked for by range. The
         // damaged byte comes to light only in the digest of the joined file, after which it is
         // fetched whole.
         start[1234] ^= 0xff;
         return start;
     },
     "", true, true},
    {"LongerThanTheFile",
     [](const Bytes& file) {
         Bytes longer = file;
         // One byte too long to be a part of the file. The length alone decides this, so no range
         // is asked for.
         longer.push_back(0);
         return longer;
     },
     "", false, true},
    {"ItsStartWithTheRangeAnsweredWhole",
     [](const Bytes& file) { return Bytes(file.begin(), file.begin() + 700'000); }, "ranged/whole/",
     true, true},
};

INSTANTIATE_TEST_SUITE_P(EveryPartial, PartialFileTest, ::testing::ValuesIn(partialFiles),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velmora::test
