// What keeps a publication from hurting the channel: the dry run, the removal guard, and a full
// disk that leaves the output folder as it was.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include "tests/support/FolderContents.h"
#include "tests/support/ReleaseWorkshop.h"
#include "tests/support/TempDir.h"

namespace velmora::test {
namespace {

using Updater = ProductionGameUpdater;

std::string sha(const std::string& text) {
    return Updater::sha(toBytes(text));
}

class PublishSafetyTest : public ::testing::Test {
  protected:
    TempDir dir;
    ReleaseWorkshop workshop{dir.path(), VELMORA_PUBLISH};
};

TEST_F(PublishSafetyTest, ADryRunPlansWhatTheRealRunDoesAndWritesNothing) {
    ASSERT_EQ(workshop.publish(2, {{"data/Config/config.pk", "config v2"}, {"data/new.bin", "new"}})
                  .status,
              0);
    const ReleaseChanges third = {{"data/Config/config.pk", "config v3"},
                                  {"data/new.bin", "new"},
                                  {"map/m01.dat", std::nullopt},
                                  {"data/more.bin", "more"}};
    const auto before = folderContents(workshop.out());
    const auto dry = workshop.publish(3, third, {"--dry-run", "--json"});
    ASSERT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(folderContents(workshop.out()), before);
    const auto dryText = workshop.publish(3, third, {"--dry-run"});
    ASSERT_EQ(dryText.status, 0) << dryText.err;
    const std::string channel = (workshop.out() / "updates/production-v1").string();
    EXPECT_TRUE(
        dryText.out.starts_with("Dry run, nothing written: version 3 would be published in " +
                                channel + ": mac.json and 2 new files under files/ (13 bytes).\n"))
        << dryText.out;
    EXPECT_EQ(folderContents(workshop.out()), before);

    const auto real = workshop.publish(3, third, {"--json"});
    ASSERT_EQ(real.status, 0) << real.err;
    auto planned = nlohmann::json::parse(dry.out);
    auto done = nlohmann::json::parse(real.out);
    EXPECT_EQ(planned["dry_run"], true);
    EXPECT_EQ(done["dry_run"], false);
    planned.erase("dry_run");
    done.erase("dry_run");
    EXPECT_EQ(planned, done);
    EXPECT_EQ(done["writes"], (nlohmann::json{{"files", 2}, {"bytes", 13}}));
    EXPECT_EQ(workshop.verify().status, 0);
    EXPECT_EQ(readFile(workshop.out() / "updates/production-v1/files" / sha("config v3")),
              "config v3");

    // A dry run into a folder that does not exist leaves none behind.
    const auto fresh =
        workshop.run({"--key", workshop.keyFile(), "--version", "2", "--release", dir / "release-3",
                      "--baseline", workshop.pinsFile(), "--out", dir / "fresh", "--dry-run"});
    EXPECT_EQ(fresh.status, 0) << fresh.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "fresh"));
}

// Up to a quarter of the baseline's files may go; more must be named with --allow-removals. The
// workshop's baseline has four files, so one is the threshold and two are past it.
TEST_F(PublishSafetyTest, RemovingMoreThanAQuarterOfTheBaselineNeedsToBeAllowed) {
    const ReleaseChanges oneGone = {{"map/m01.dat", std::nullopt}};
    const ReleaseChanges twoGone = {{"map/m01.dat", std::nullopt},
                                    {"data/HyperText/Wea209.bmp", std::nullopt}};
    const std::string refusal =
        "velmora-publish: this release removes 2 of the 4 files that a client at the baseline "
        "holds "
        "(2 of unknown size), more than a release may remove unasked (a quarter of them, at most "
        "64): 1 in data/HyperText, 1 in map.";
    const std::string remedy = " If that is meant, publish with --allow-removals 2.\n";
    const struct {
        std::string name;
        ReleaseChanges changes;
        std::vector<std::string> options;
        int status;
        std::string message;
    } cases[] = {
        {"a quarter", oneGone, {}, 0, ""},
        {"one past a quarter", twoGone, {}, 1, refusal + remedy},
        {"one past a quarter, too few allowed",
         twoGone,
         {"--allow-removals", "1"},
         1,
         refusal + " --allow-removals 1 allows only 1." + remedy},
        {"one past a quarter, allowed", twoGone, {"--allow-removals", "2"}, 0, ""},
        {"one past a quarter, more allowed", twoGone, {"--allow-removals", "40"}, 0, ""},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReleaseWorkshop fresh(dir / ("guard-" + std::to_string(row++)), VELMORA_PUBLISH);
        const auto result = fresh.publishWithoutPrevious(2, c.changes, c.options);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.err, c.message);
        if (c.status != 0) {
            EXPECT_FALSE(std::filesystem::exists(fresh.out()));
            continue;
        }
        const EnvelopeReader updater(fresh.keyHex());
        EXPECT_EQ(updater.parse(toBytes(readFile(fresh.envelope()))).remove.size(),
                  c.changes.size());
    }
}

// A small file system of its own, mounted for one test and unmounted afterwards.
class SmallDisk {
  public:
    SmallDisk(const std::filesystem::path& at, std::size_t bytes) : at_(at) {
        std::filesystem::create_directories(at);
        const std::string options = "size=" + std::to_string(bytes);
        mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
        error_ = errno;
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }
    std::string why() const { return std::strerror(error_); }

  private:
    std::filesystem::path at_;
    bool mounted_ = false;
    int error_ = 0;
};

// The output folder is a 256 KiB file system: a release with a 1 MiB file fills it part way
// through. The run fails with the whole path and the system's reason, and the folder is as it was:
// no partial file, no stored file or folder of the failed run.
TEST_F(PublishSafetyTest, AFullDiskLeavesTheOutputFolderAsItWas) {
    const SmallDisk disk(workshop.out(), 256 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.why();
    const std::string big(1024 * 1024, 'b');
    const std::string failure =
        "velmora-publish: cannot write " +
        (workshop.out() / "updates/production-v1/files" / sha(big)).string() +
        ": No space left on device; nothing was published\n";

    const auto first =
        workshop.publish(2, {{"data/Config/config.pk", "config v2"}, {"data/big.bin", big}});
    EXPECT_EQ(first.status, 1);
    EXPECT_EQ(first.err, failure);
    EXPECT_EQ(folderContents(workshop.out()), (std::map<std::string, std::string>{}));

    ASSERT_EQ(workshop.publish(2, {{"data/Config/config.pk", "config v2"}}).status, 0);
    const auto published = folderContents(workshop.out());
    const auto second =
        workshop.publish(3, {{"data/Config/config.pk", "config v3"}, {"data/big.bin", big}});
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err, failure);
    EXPECT_EQ(folderContents(workshop.out()), published);
    EXPECT_EQ(workshop.verify().status, 0);
}

}  // namespace
}  // namespace velmora::test
