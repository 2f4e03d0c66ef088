// A repair of an installation at version 7 against nginx serving what velmora-publish wrote: a
// table of damage that the repair mends from the very release installed, then a table of what
// keeps it from mending, each of which leaves the installation as it was and still refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <regex>

#include "tests/integration/PublishedChannel.h"
#include "tests/support/LocalPorts.h"
#include "tests/support/PatchedData.h"
#include "tests/support/TempDir.h"
#include "updater/HttpsFetchers.h"
#include "updater/ProductionGameUpdater.h"

namespace velmora::test {
namespace {

using Updater = ProductionGameUpdater;
using Files = std::map<std::string, std::string>;

// The one path that the two-file damage case expects mended as "delta", so seven() and that case
// have to name the same file.
const std::string big = "data/Pack/textures.gpk";

// Version 7 changes a file, removes one and adds one large enough for a chunk index.
const ReleaseChanges& seven() {
    // Built once and returned by reference; the fixed arguments to randomBytes let each test
    // publish and expect the same 1,600,000 bytes.
    static const ReleaseChanges changes{{"data/Config/config.pk", "config v7"},
                                        {"map/m01.dat", std::nullopt},
                                        {big, std::string(asText(randomBytes(1'600'000, 7)))}};
    return changes;
}

// Each test starts from its own game folder, updated over HTTPS from the baseline to version 7,
// with `release` as the picture of its undamaged state. The helpers are public because the rows of
// FailureCase call them from outside the class.
class RepairRun : public PublishedChannelTest {
  public:
    void SetUp() override {
        // Has to come first: it writes the baseline and starts nginx, which updater() dereferences
        // as long as `origin` is empty.
        PublishedChannelTest::SetUp();
        const auto published = workshop.publish(7, seven());
        ASSERT_EQ(published.status, 0) << published.err;
        ASSERT_EQ(run(), 7);
        // Taken after the update, so it holds the baseline's engine.exe beside version 7's files
        // and has no map/m01.dat.
        release = contentOf(game());
        // Drops the lines of the installing run, so that the tests see only what their own calls
        // log.
        logs.clear();
    }

    std::filesystem::path served(const std::string& content) const {
        // Stored copies are named by the digest of their content, so the content alone is enough
        // to find one.
        return workshop.out() / "updates/production-v1/files" / Updater::sha(toBytes(content));
    }
    // What keeps the server from offering a repair.
    void useServerDown() {
        // Takes effect on the next call of updater(), which reads `origin` each time; nginx itself
        // keeps running.
        origin = "https://localhost:" + std::to_string(freePort()) + "/updates/production-v1/";
    }
    void dropCopy(const std::string& content) { std::filesystem::remove(served(content)); }
    void replaceCopy(const std::string& content, const std::string& with) {
        // The file keeps the name of the old content's digest, so it is still found and only its
        // bytes betray it.
        writeFile(served(content), with);
    }

    // An updater of the installation that fetches from `origin` (nginx unless a test says
    // otherwise), whole files and ranges, as the launcher does.
    std::unique_ptr<Updater> updater() {
        auto fetchers = httpsFetchers(origin.empty() ? nginx->origin() : origin,
                                      {.caFile = certificates->ca.string()});
        // Each call makes a new updater over the same game and state folders, so a run and a
        // repair share nothing but what is on disk.
        auto made = std::make_unique<Updater>(
            workshop.keyHex(), game(), Folder::open(state()), [] { return false; },
            std::move(fetchers.whole));
        // Only `whole` was moved from above, so `ranges` is still intact here.
        made->fetchRanges(std::move(fetchers.ranges));
        return made;
    }
    std::int64_t run() {
        return updater()->run(
            workshop.pins(), [](const std::string&) {},
            [&](const std::string& line) { logs.push_back(line); }, [](std::int64_t) {});
    }
    // Gives the failure's message instead of throwing, or "(no error)" when the repair went
    // through.
    std::string repair() {
        return errorText([&] {
            updater()->repair(
                workshop.pins(), [](const std::string&) {},
                [&](const std::string& line) { logs.push_back(line); });
        });
    }
    std::vector<std::string> repairLines() const {
        std::vector<std::string> lines;
        std::copy_if(logs.begin(), logs.end(), std::back_inserter(lines),
                     [](const std::string& line) { return line.starts_with("repair_"); });
        return lines;
    }
    bool journalOpen() const {
        return std::filesystem::exists(state() / "ProductionUpdate-v1/transaction");
    }
    bool cacheEmpty() const {
        const auto cache = state() / "ProductionUpdate-v1/cache";
        // A cache folder that does not exist counts as empty; it is asked first because is_empty
        // throws on a missing path.
        return !std::filesystem::exists(cache) || std::filesystem::is_empty(cache);
    }

    std::string origin;
    Files release;
    std::vector<std::string> logs;
};

// One byte of a game file changed in place.
void changeByte(const Location& file) {
    std::string content = readFile(file);
    // Flips one bit of the middle byte, so the size stays and only the content tells: "engine v41"
    // has 10 bytes, byte 5 is 'e', and the file becomes "enginE v41". The file must not be empty,
    // and a second call would undo the first.
    content[content.size() / 2] ^= 0x20;
    writeFile(file, content);
}

struct DamageCase {
    std::string name;
    std::function<void(const Location& game)> damage;
    // Each damaged path with how the repair mends it, in the order of the paths.
    std::vector<std::pair<std::string, std::string>> mended;
};

// GoogleTest finds this by argument lookup and prints the case's name instead of the bytes of the
// struct.
void PrintTo(const DamageCase& row, std::ostream* out) {
    *out << row.name;
}

class RepairDamage : public RepairRun, public testing::WithParamInterface<DamageCase> {};

TEST_P(RepairDamage, MendsItFromTheReleaseInstalledAndTheLaunchGoesOn) {
    GetParam().damage(game());
    // Guards the table: a row whose damage changed nothing would prove nothing about the repair.
    ASSERT_NE(contentOf(game()), release);
    ASSERT_EQ(repair(), "(no error)");
    EXPECT_EQ(contentOf(game()), release);

    std::int64_t bytes = 0;
    // The first slot is held free for the repair_started line, whose byte total is known only
    // after the loop.
    std::vector<std::string> expected{""};
    for (const auto& [path, how] : GetParam().mended) {
        // A removed path has no entry in `release`, so at() would throw for it. A delta counts
        // with the whole file's size: the row with two damaged files expects 9 + 1,600,000 =
        // 1,600,009 bytes.
        if (how != "removed") bytes += static_cast<std::int64_t>(release.at(path).size());
        expected.push_back("repair_file path=\"" + path + "\" how=" + how);
    }
    expected.front() = "repair_started paths=" + std::to_string(GetParam().mended.size()) +
                       " bytes=" + std::to_string(bytes);
    expected.push_back("repair_done version=7");
    // Compares the order too, which is why `mended` has to follow the order of the paths.
    EXPECT_EQ(repairLines(), expected);
    EXPECT_FALSE(journalOpen());
    EXPECT_TRUE(cacheEmpty());
    // The update stage as usual: the release verifies, the same listing is served.
    logs.clear();
    EXPECT_EQ(run(), 7);
    // A run that finds everything in place logs nothing at all.
    EXPECT_EQ(logs, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RepairDamage,
    testing::Values(DamageCase{"ChangedByte",
                               [](const Location& g) { changeByte(g / "engine.exe"); },
                               {{"engine.exe", "fetched"}}},
                    DamageCase{"TruncatedFile",
                               [](const Location& g) {
                                   std::filesystem::resize_file(g / "data/Config/config.pk", 3);
                               },
                               {{"data/Config/config.pk", "fetched"}}},
                    DamageCase{"MissingFile",
                               [](const Location& g) {
                                   std::filesystem::remove(g / "data/HyperText/Wea209.bmp");
                               },
                               {{"data/HyperText/Wea209.bmp", "fetched"}}},
                    DamageCase{"RemovedPathPresentAgain",
                               [](const Location& g) { writeFile(g / "map/m01.dat", "map one"); },
                               {{"map/m01.dat", "removed"}}},
                    DamageCase{"FolderWhereAFileBelongs",
                               [](const Location& g) {
                                   // The file has to go first, since a folder cannot be created
                                   // under a name that a file holds. contentOf() skips folders, so
                                   // the damage shows there as a missing engine.exe.
                                   std::filesystem::remove(g / "engine.exe");
                                   std::filesystem::create_directory(g / "engine.exe");
                               },
                               {{"engine.exe", "fetched"}}},
                    DamageCase{"TwoDamagedFilesOneWithAnIndex",
                               [](const Location& g) {
                                   changeByte(g / "data/Config/config.pk");
                                   // Here one repair has to mend in both ways: the small file is
                                   // fetched whole, the large one as a delta.
                                   changeByte(g / big);
                               },
                               {{"data/Config/config.pk", "fetched"}, {big, "delta"}}}),
    [](const auto& info) { return info.param.name; });

struct FailureCase {
    std::string name;
    // Damages the installation, and keeps the server from offering its repair.
    std::function<void(RepairRun&)> prepare;
    // What the repair fails with, as a pattern.
    std::string expected;
};

void PrintTo(const FailureCase& row, std::ostream* out) {
    *out << row.name;
}

class RepairFailure : public RepairRun, public testing::WithParamInterface<FailureCase> {};

TEST_P(RepairFailure, LeavesTheInstallationAsItWasAndStillRefused) {
    // Two files are damaged while most rows block only one of them, so a repair that put the other
    // in place before failing would show in the comparison below.
    changeByte(game() / "engine.exe");
    changeByte(game() / "data/Config/config.pk");
    // Runs after the damage, because a row may undo part of it, and before the snapshot, so that
    // `damaged` includes what the row changed.
    GetParam().prepare(*this);
    const Files damaged = contentOf(game());
    const std::string failure = repair();
    // The pattern has to match the whole message, hence the escaped dots in the table.
    EXPECT_TRUE(std::regex_match(failure, std::regex(GetParam().expected))) << failure;
    EXPECT_EQ(contentOf(game()), damaged);
    EXPECT_FALSE(journalOpen());
    EXPECT_TRUE(cacheEmpty());
    // The last line logged carries the same text that the caller got.
    EXPECT_EQ(logs.back(), "repair_stopped detail=\"" + failure + "\"");
    // Nothing starts from an unverified state.
    EXPECT_EQ(errorText([&] { run(); }), "Installed game files do not match the trusted release.");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RepairFailure,
    testing::Values(FailureCase{"ServerDown", [](RepairRun& t) { t.useServerDown(); },
                                "Failed to connect to localhost port [0-9]+ .*"},
                    FailureCase{"BaselineCopyMissing",
                                [](RepairRun& t) { t.dropCopy("engine v41"); },
                                "The update server offers no copy of engine\\.exe\\."},
                    FailureCase{"ListedCopyMissing",
                                [](RepairRun& t) {
                                    // Makes engine.exe whole again, so that config.pk is the only
                                    // damaged file and its missing copy is what the repair fails
                                    // on.
                                    std::filesystem::remove(t.game() / "engine.exe");
                                    writeFile(t.game() / "engine.exe", "engine v41");
                                    t.dropCopy("config v7");
                                },
                                "The update server offers no copy of data/Config/config\\.pk\\."},
                    FailureCase{"CopyWithAnotherDigest",
                                [](RepairRun& t) { t.replaceCopy("engine v41", "engine v42"); },
                                "Downloaded update file did not match its signature\\."}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velmora::test
