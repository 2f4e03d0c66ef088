#include <fcntl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <stdexcept>

#include "files/FileCalls.h"
#include "tests/support/HostileServer.h"
#include "tests/support/LocalPorts.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ReleaseWorkshop.h"
#include "tests/support/TempDir.h"
#include "tests/support/UpdateFixture.h"
#include "updater/Transfer.h"

namespace velmora::test {
namespace {

using Updater = ProductionGameUpdater;
using Clock = std::chrono::steady_clock;
using Files = std::map<std::string, std::string>;

// Every regular file below `folder` by relative path, with its content.
Files contentOf(const std::filesystem::path& folder) {
    Files files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files[entry.path().lexically_relative(folder).generic_string()] = readFile(entry.path());
        }
    }
    return files;
}

std::string binaryContent(std::size_t size) {
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 7919) % 256);
    return content;
}

class UpdateRunTest : public ::testing::Test {
protected:
    struct Outcome {
        std::int64_t version = -1;
        std::vector<std::string> statuses;
        std::vector<std::string> logs;
        std::vector<std::int64_t> fallbacks;
    };

    static inline TempDir* suiteFolder = nullptr;
    static inline TestCertificates* certificates = nullptr;
    static void SetUpTestSuite() {
        suiteFolder = new TempDir;
        certificates = new TestCertificates(suiteFolder->path());
    }
    static void TearDownTestSuite() {
        delete certificates;
        delete suiteFolder;
    }

    void SetUp() override {
        workshop.writeRelease(game());
        std::filesystem::create_directories(state());
        std::filesystem::create_directories(workshop.out());
        nginx = std::make_unique<NginxServer>(workshop.out(), *certificates, dir / "nginx");
    }

    Location game() const { return dir / "game"; }
    Location state() const { return dir / "state"; }
    Location acceptedFile() const { return state() / "ProductionUpdate-v1/accepted.json"; }

    Updater::Fetcher fetcherFor(const std::string& origin) {
        auto inner = httpsFetcher(origin, {.caFile = certificates->ca.string()});
        return [this, inner](const std::string& name, std::int64_t limit,
                             const Updater::Cancelled& cancelled, const Updater::Sink& sink) {
            ++downloads;
            inner(name, limit, cancelled, sink);
        };
    }
    Updater::Fetcher fromNginx() { return fetcherFor(nginx->origin()); }
    Updater::Fetcher serverDown() {
        return fetcherFor("https://localhost:" + std::to_string(freePort()) + "/updates/production-v1/");
    }

    Outcome run(const Updater::Fetcher& fetcher, Updater::Cancelled cancelled = [] { return false; }) {
        const Updater updater(workshop.keyHex(), game(), state(), std::move(cancelled), fetcher);
        Outcome outcome;
        outcome.version = updater.run(
            workshop.pins(), [&](const std::string& text) { outcome.statuses.push_back(text); },
            [&](const std::string& text) { outcome.logs.push_back(text); },
            [&](std::int64_t version) { outcome.fallbacks.push_back(version); });
        return outcome;
    }

    // Installs `changes` as `version` from nginx, as the starting point of a test.
    void install(std::int64_t version, const ReleaseChanges& changes) {
        const auto published = workshop.publish(version, changes);
        ASSERT_EQ(published.status, 0) << published.err;
        ASSERT_EQ(run(fromNginx()).version, version);
        ASSERT_EQ(contentOf(game()), release(changes));
    }

    Files release(const ReleaseChanges& changes) {
        TempDir expected;
        workshop.writeRelease(expected.path(), changes);
        return contentOf(expected.path());
    }

    // Launcher lines with the download phase's elapsed time replaced by T.
    static std::vector<std::string> withoutElapsed(const std::vector<std::string>& lines) {
        static const std::regex elapsed(" elapsed_s=[0-9]+\\.[0-9]{3}$");
        std::vector<std::string> replaced;
        for (const auto& line : lines)
            replaced.push_back(std::regex_replace(line, elapsed, " elapsed_s=T"));
        return replaced;
    }

    static std::string fallbackLine(std::int64_t version) {
        return "production_update_previous_coherent version=" + std::to_string(version);
    }

    TempDir dir;
    ReleaseWorkshop workshop{dir / "workshop", VELMORA_PUBLISH};
    std::unique_ptr<NginxServer> nginx;
    int downloads = 0;
    const ReleaseChanges seven = {{"data/Config/config.pk", "config v7"}, {"map/m01.dat", std::nullopt}};
};

TEST_F(UpdateRunTest, NoUpdateAndServerDownVerifiesTheBaselineTwiceAndFallsBackToZero) {
    int engineReads = 0;
    FileCalls calls = FileCalls::system();
    calls.openat = [&, openat = calls.openat](int folder, const char* path, int flags, mode_t mode) {
        if (Location(path) == "engine.exe" && !(flags & O_DIRECTORY)) ++engineReads;
        return openat(folder, path, flags, mode);
    };
    const ScopedFileCalls counting(calls);
    const auto outcome = run(serverDown());
    EXPECT_EQ(outcome.version, 0);
    EXPECT_EQ(engineReads, 2);
    EXPECT_EQ(outcome.logs, std::vector<std::string>{fallbackLine(0)});
    EXPECT_EQ(outcome.fallbacks, std::vector<std::int64_t>{0});
    EXPECT_TRUE(outcome.statuses.empty());
    EXPECT_FALSE(std::filesystem::exists(acceptedFile()));
}

TEST_F(UpdateRunTest, InstallsAPublishedReleaseByteForByte) {
    install(7, seven);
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
    // streamed from nginx; the removal fetches nothing.
    EXPECT_EQ(
        withoutElapsed(outcome.logs),
        std::vector<std::string>{"production_update_fetched files=4 bytes=370016 elapsed_s=T"});
    EXPECT_TRUE(outcome.fallbacks.empty());
}

TEST_F(UpdateRunTest, SameVersionWithANewSignatureWritesNothing) {
    install(7, seven);
    const std::string accepted = readFile(acceptedFile());
    ASSERT_EQ(workshop.publish(7, seven).status, 0);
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
    std::filesystem::remove(workshop.envelope());
    ASSERT_EQ(workshop.publish(6, seven).status, 0);
    const auto outcome = run(fromNginx());
    EXPECT_EQ(outcome.version, 7);
    EXPECT_EQ(outcome.logs, std::vector<std::string>{fallbackLine(7)});
    EXPECT_EQ(outcome.fallbacks, std::vector<std::int64_t>{7});
    EXPECT_EQ(contentOf(game()), release(seven));
}

TEST_F(UpdateRunTest, AFileThatDoesNotMatchItsDigestFallsBack) {
    install(7, seven);
    ASSERT_EQ(workshop.publish(8, {{"data/Config/config.pk", "config v8"}, {"map/m01.dat", std::nullopt}}).status, 0);
    const auto served = workshop.out() / "updates/production-v1/files" /
                        Updater::sha(toBytes(std::string("config v8")));
    writeFile(served, "config v9");
    const auto outcome = run(fromNginx());
    EXPECT_EQ(outcome.version, 7);
    EXPECT_EQ(outcome.fallbacks, std::vector<std::int64_t>{7});
    EXPECT_EQ(withoutElapsed(outcome.logs),
              (std::vector<std::string>{"production_update_fetched files=0 bytes=9 elapsed_s=T",
                                        fallbackLine(7)}));
    EXPECT_EQ(contentOf(game()), release(seven));
}

TEST_F(UpdateRunTest, CancellingTheEnvelopeDownloadFallsBack) {
    const HostileServer hostile(*certificates);
    const auto start = Clock::now();
    const auto outcome = run(fetcherFor(hostile.origin() + "silent/"),
                             [&] { return Clock::now() - start > std::chrono::milliseconds(300); });
    EXPECT_EQ(outcome.version, 0);
    EXPECT_EQ(outcome.fallbacks, std::vector<std::int64_t>{0});
    EXPECT_EQ(outcome.logs, std::vector<std::string>{fallbackLine(0)});
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
}

TEST_F(UpdateRunTest, AnUpdateThatFailsWhileApplyingIsUndoneAndFallsBack) {
    install(7, seven);
    ASSERT_EQ(workshop.publish(8, {{"data/Config/config.pk", "config v8"},
                                   {"engine.exe", "engine v8"},
                                   {"map/m01.dat", std::nullopt}})
                  .status,
              0);
    // The disk fails once, at the first game file replaced after the commit point.
    bool committed = false;
    const ScopedObserver failing([&](std::string_view point) {
        if (point == "intent-after") committed = true;
        if (committed && point == "rename") {
            committed = false;
            throw std::runtime_error("the disk failed");
        }
    });
    const auto outcome = run(fromNginx());
    EXPECT_EQ(outcome.version, 7);
    EXPECT_EQ(outcome.fallbacks, std::vector<std::int64_t>{7});
    EXPECT_EQ(contentOf(game()), release(seven));
    EXPECT_FALSE(std::filesystem::exists(state() / "ProductionUpdate-v1/transaction"));
}

TEST_F(UpdateRunTest, AnAcceptedReleaseFoundCurrentEmptiesTheDownloadCache) {
    install(7, seven);
    // What an attempt whose acceptance was completed by recovery left behind.
    const Location cache = state() / "ProductionUpdate-v1/cache";
    writeFile(cache / Updater::sha(toBytes(std::string("config v7"))), "config v7", 0600);
    EXPECT_EQ(run(fromNginx()).version, 7);
    EXPECT_FALSE(std::filesystem::exists(cache));
}

TEST_F(UpdateRunTest, StagingFilesLeftByAnInterruptedWriteAreRemovedFirst) {
    const std::string leftover = ".orn-update-0C3F1A2B-0000-4000-8000-000000000000";
    writeFile(game() / "data" / leftover, "half a file", 0600);
    writeFile(state() / "ProductionUpdate-v1" / leftover, "half a file", 0600);
    EXPECT_EQ(run(serverDown()).version, 0);
    EXPECT_FALSE(std::filesystem::exists(game() / "data" / leftover));
    EXPECT_FALSE(std::filesystem::exists(state() / "ProductionUpdate-v1" / leftover));
}

TEST_F(UpdateRunTest, ATamperedAcceptedListingStopsBeforeAnyDownload) {
    install(7, seven);
    auto envelope = nlohmann::json::parse(readFile(acceptedFile()));
    std::string signature = envelope["signature"];
    signature[10] = signature[10] == '0' ? '1' : '0';
    envelope["signature"] = signature;
    writeFile(acceptedFile(), envelope.dump(), 0600);
    downloads = 0;
    EXPECT_EQ(errorText([&] { run(fromNginx()); }), "Update signature failed.");
    EXPECT_EQ(downloads, 0);
}

TEST_F(UpdateRunTest, AMissingGameFolderStopsTheLaunch) {
    std::filesystem::remove_all(game());
    EXPECT_EQ(errorText([&] { run(fromNginx()); }), "Installed Iron Tide game is missing.");
    EXPECT_EQ(downloads, 0);
}

TEST_F(UpdateRunTest, AChangedBaselineFileStopsTheLaunchEvenWithTheServerDown) {
    writeFile(game() / "data/HyperText/Wea209.bmp", "bitmap 209 edited");
    EXPECT_EQ(errorText([&] { run(serverDown()); }),
              "Installed game files do not match the trusted release.");
    EXPECT_EQ(downloads, 0);
}

}  // namespace
}  // namespace velmora::test
