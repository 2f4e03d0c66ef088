// The life of a published folder beyond one publication: the record that spares a run reading
// stored files again, the upload into another folder that a kill at any step cannot leave
// half-done, and pruning that never takes a file from a client caught mid-update.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>

#include "tests/support/FolderContents.h"
#include "tests/support/ReleaseWorkshop.h"
#include "tests/support/TempDir.h"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Updater = ProductionGameUpdater;

std::string sha(const std::string& text) {
    return Updater::sha(toBytes(text));
}

class PublishUploadPruneTest : public ::testing::Test {
  protected:
    fs::path files() const { return workshop.out() / "updates/production-v1/files"; }
    Updater::Listing listingIn(const fs::path& envelope) const {
        return EnvelopeReader(workshop.keyHex()).parse(toBytes(readFile(envelope)));
    }
    CommandResult command(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), VELMORA_PUBLISH);
        return runCommand(arguments);
    }

    TempDir dir;
    ReleaseWorkshop workshop{dir.path(), VELMORA_PUBLISH};
    const ReleaseChanges second = {{"data/Config/config.pk", "config v2"},
                                   {"data/old.bin", "only in version 2"},
                                   {"map/m01.dat", "map two"}};
    const ReleaseChanges third = {{"data/Config/config.pk", "config v3"},
                                  {"data/old.bin", std::nullopt},
                                  {"map/m01.dat", "map two"},
                                  {"data/new.bin", "new in version 3"}};
};

// The stored files a run opens, as strace sees its calls.
std::set<std::string> storedFilesOpened(const fs::path& trace, const fs::path& files) {
    std::set<std::string> opened;
    std::ifstream in(trace);
    const std::regex open("openat\\([^\"]*\"" + files.string() + "/([0-9a-f]{64}(\\.chunks)?)\"");
    for (std::string line; std::getline(in, line);) {
        std::smatch match;
        if (std::regex_search(line, match, open)) opened.insert(match[1]);
    }
    return opened;
}

// Stored files whose state the record vouches for are not read again; one that changed is, and
// --check-stored reads them all.
TEST_F(PublishUploadPruneTest, TheRecordSparesReadingStoredFilesThatKeptTheirState) {
    if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
    ASSERT_EQ(workshop.publish(2, second).status, 0);
    // Files stored in the same tick as the record was written are read once more, then trusted.
    ASSERT_EQ(workshop.publish(2, second).status, 0);
    const auto traced = [&](std::vector<std::string> options) {
        const fs::path release = dir / "release-2";
        // LeakSanitizer cannot work under ptrace.
        std::vector<std::string> argv = {"/usr/bin/env",
                                         "ASAN_OPTIONS=detect_leaks=0",
                                         "/usr/bin/strace",
                                         "-f",
                                         "-qq",
                                         "-e",
                                         "trace=openat",
                                         "-o",
                                         (dir / "trace").string(),
                                         VELMORA_PUBLISH,
                                         "publish",
                                         "--key",
                                         workshop.keyFile(),
                                         "--version",
                                         "2",
                                         "--release",
                                         release,
                                         "--baseline",
                                         workshop.pinsFile(),
                                         "--out",
                                         workshop.out()};
        argv.insert(argv.end(), options.begin(), options.end());
        const auto result = runCommand(argv);
        EXPECT_EQ(result.status, 0) << result.err;
        return std::pair(result, storedFilesOpened(dir / "trace", files()));
    };
    EXPECT_EQ(traced({}).second, std::set<std::string>{});

    // Same size, other bytes: the change time tells, and the copy is written again.
    const fs::path damaged = files() / sha("map two");
    writeFile(damaged, "map tw0");
    const auto [repaired, opened] = traced({"--json"});
    EXPECT_EQ(opened, std::set<std::string>{sha("map two")});
    EXPECT_EQ(json::parse(repaired.out)["writes"], (json{{"files", 1}, {"bytes", 7}}));
    EXPECT_EQ(readFile(damaged), "map two");

    std::set<std::string> every;
    for (const auto& entry : fs::directory_iterator(files())) {
        every.insert(entry.path().filename().string());
    }
    EXPECT_EQ(traced({"--check-stored"}).second, every);
    EXPECT_EQ(workshop.verify().status, 0);
}

// A client read version 2's listing just before version 3 was published, and fetches its files
// afterwards: pruning at the default age leaves every one of them; only content that no release
// named for longer than the given days goes, and never a file that is listed or the baseline's.
TEST_F(PublishUploadPruneTest, PruningNeverTakesAFileFromAClientMidUpdate) {
    ASSERT_EQ(workshop.publish(2, second).status, 0);
    const auto midUpdate = listingIn(workshop.envelope());
    ASSERT_EQ(workshop.publish(3, third).status, 0);
    writeFile(files() / ("mac.json." + std::string(16, 'a') + ".partial"), "killed run's");
    const fs::path leftover = workshop.out() / "updates/production-v1" /
                              ("mac.json." + std::string(16, 'b') + ".partial");
    writeFile(leftover, "killed run's");

    const auto kept = command({"prune", workshop.out()});
    ASSERT_EQ(kept.status, 0) << kept.err;
    EXPECT_EQ(kept.out, "removed " +
                            (files() / ("mac.json." + std::string(16, 'a') + ".partial")).string() +
                            " (left by a run that was killed)\nremoved " + leftover.string() +
                            " (left by a run that was killed)\n"
                            "Pruned 2 files (24 bytes) from " +
                            files().string() +
                            " that neither version 3 nor the baseline names and no release has "
                            "named for 7 days; 2 unnamed files are younger and stay.\n");
    for (const auto& row : midUpdate.files) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(Updater::sha(toBytes(readFile(files() / row.sha256))), row.sha256);
    }

    const auto before = folderContents(workshop.out());
    const auto dry = command({"prune", "--older-than", "0", "--dry-run", "--json", workshop.out()});
    ASSERT_EQ(dry.status, 0) << dry.err;
    std::vector<std::string> unnamed = {(files() / sha("only in version 2")).string(),
                                        (files() / sha("config v2")).string()};
    std::sort(unnamed.begin(), unnamed.end());
    EXPECT_EQ(json::parse(dry.out)["removed"],
              (json{{"files", 2}, {"bytes", 26}, {"paths", unnamed}}));
    EXPECT_EQ(folderContents(workshop.out()), before);

    const auto pruned = command({"prune", "--older-than", "0", workshop.out()});
    ASSERT_EQ(pruned.status, 0) << pruned.err;
    EXPECT_FALSE(fs::exists(files() / sha("only in version 2")));
    EXPECT_EQ(json::parse(dry.out)["kept_younger"], 0);
    // Listed, kept for repair, or the baseline's content that version 3 replaces: all stay.
    for (const auto& content :
         {"config v3", "map two", "new in version 3", "engine v41", "bitmap 209", "config v2"}) {
        SCOPED_TRACE(content);
        EXPECT_EQ(fs::exists(files() / sha(content)), std::string(content) != "config v2");
    }
    EXPECT_EQ(workshop.verify().status, 0);
}

// The record tells when each content was last part of a published release: one named more than
// the given days ago goes, whatever its file's own age.
TEST_F(PublishUploadPruneTest, PruningCountsTheDaysSinceAReleaseLastNamedAContent) {
    ASSERT_EQ(workshop.publish(2, second).status, 0);
    ASSERT_EQ(workshop.publish(3, third).status, 0);
    const fs::path record = dir / "out.publish-record";
    json saved = json::parse(readFile(record));
    saved["named"][sha("only in version 2")] =
        saved["named"][sha("only in version 2")].get<std::int64_t>() - 8 * 86'400;
    writeFile(record, saved.dump());
    const auto pruned = command({"prune", "--json", workshop.out()});
    ASSERT_EQ(pruned.status, 0) << pruned.err;
    EXPECT_EQ(json::parse(pruned.out)["removed"]["paths"],
              json::array({(files() / sha("only in version 2")).string()}));
    const auto refused = command({"prune", dir / "nowhere"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "velmora-publish: " + (dir / "nowhere/updates/production-v1/files").string() +
                  " is not a folder; nothing is published in " + (dir / "nowhere").string() + "\n");
}

// Every final name under DEST is a whole file, and the listing there, old or new, has all its
// files.
void expectServable(const fs::path& dest, const ReleaseWorkshop& workshop) {
    const fs::path channel = dest / "updates/production-v1";
    for (const auto& entry : fs::directory_iterator(channel / "files")) {
        const std::string name = entry.path().filename().string();
        if (name.size() == 64) {
            EXPECT_EQ(Updater::sha(toBytes(readFile(entry.path()))), name);
        }
    }
    const auto listing =
        EnvelopeReader(workshop.keyHex()).parse(toBytes(readFile(channel / "mac.json")));
    for (const auto& row : listing.files) EXPECT_TRUE(fs::exists(channel / "files" / row.sha256));
}

// Killed after each of its durable steps in turn, an upload leaves DEST serving version 2 or 3,
// whole; run again, it makes DEST the same as OUT and leaves nothing partial.
TEST_F(PublishUploadPruneTest, AnUploadKilledAtAnyStepLeavesAWholeListingAndFinishesWhenRunAgain) {
    ASSERT_EQ(workshop.publish(2, second).status, 0);
    const fs::path atTwo = dir / "dest-at-2";
    ASSERT_EQ(command({"upload", workshop.out(), atTwo}).status, 0);
    EXPECT_EQ(folderContents(atTwo), folderContents(workshop.out()));
    const std::string v2 = readFile(workshop.envelope());
    ASSERT_EQ(workshop.publish(3, third).status, 0);

    const fs::path dest = dir / "dest";
    int step = 1;
    for (;; ++step) {
        SCOPED_TRACE("killed at step " + std::to_string(step));
        fs::remove_all(dest);
        fs::copy(atTwo, dest, fs::copy_options::recursive);
        const auto killed =
            runCommand({"/usr/bin/env", "VELMORA_PUBLISH_TEST_KILL_AT_STEP=" + std::to_string(step),
                        VELMORA_PUBLISH, "upload", workshop.out(), dest});
        if (killed.status == 0) break;
        ASSERT_EQ(killed.status, 128 + 9) << killed.err;
        const std::string listing = readFile(dest / "updates/production-v1/mac.json");
        EXPECT_TRUE(listing == v2 || listing == readFile(workshop.envelope()));
        expectServable(dest, workshop);
        const auto resumed = command({"upload", workshop.out(), dest});
        ASSERT_EQ(resumed.status, 0) << resumed.err;
        EXPECT_EQ(folderContents(dest), folderContents(workshop.out()));
    }
    // Three new contents, the folder's sync, mac.json and its folder's sync.
    EXPECT_EQ(step, 6);
    const auto again = command({"upload", workshop.out(), dest});
    EXPECT_EQ(again.out, "Uploaded " + workshop.out().string() + " to " + dest.string() +
                             ": 0 files copied (0 bytes), 7 already there, and mac.json already "
                             "the same.\n");
    const auto inside = command({"upload", workshop.out(), workshop.out() / "copy"});
    EXPECT_EQ(inside.status, 1);
    EXPECT_EQ(inside.err, "velmora-publish: DEST " + (workshop.out() / "copy").string() +
                              " and OUT " + workshop.out().string() +
                              " overlap; upload into a folder outside the published one\n");
}

}  // namespace
}  // namespace velmora::test
