#include <gtest/gtest.h>

#include "tests/support/ReleaseWorkshop.h"
#include "tests/support/TempDir.h"

namespace velmora::test {
namespace {

std::string sha(const std::string& text) { return ProductionGameUpdater::sha(toBytes(text)); }

class PublishReleaseTest : public ::testing::Test {
protected:
    ProductionGameUpdater::Listing published() const {
        const ProductionGameUpdater updater(workshop.keyHex(), {}, {}, {}, {});
        return updater.parse(toBytes(readFile(workshop.envelope())));
    }
    std::string stored(const std::string& text) const {
        return readFile(workshop.out() / "updates/production-v1/files" / sha(text));
    }

    TempDir dir;
    ReleaseWorkshop workshop{dir.path(), VELMORA_PUBLISH};
};

TEST_F(PublishReleaseTest, ListsEveryChangeCumulativelyAndStoresFilesByDigest) {
    const auto second = workshop.publish(2, {{"data/Config/config.pk", "config v42"},
                                             {"data/new.bin", "brand new"},
                                             {"map/m01.dat", std::nullopt}});
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.out, "version=2\nfile data/Config/config.pk " + sha("config v42") +
                              " 10\nfile data/new.bin " + sha("brand new") + " 9\nremove map/m01.dat\n");
    EXPECT_EQ(stored("config v42"), "config v42");
    EXPECT_EQ(stored("brand new"), "brand new");
    EXPECT_EQ(published().version, 2);

    // Reverted and restored files stay listed with their baseline content; a file of the previous
    // listing that is gone becomes a removal.
    const auto third = workshop.publish(3, {{"data/HyperText/Wea209.bmp", "bitmap 209 v3"}});
    ASSERT_EQ(third.status, 0) << third.err;
    EXPECT_EQ(third.out, "version=3\nfile data/Config/config.pk " + sha("config v41") +
                             " 10\nfile data/HyperText/Wea209.bmp " + sha("bitmap 209 v3") +
                             " 13\nfile map/m01.dat " + sha("map one") + " 7\nremove data/new.bin\n");
    EXPECT_EQ(stored("map one"), "map one");
    const auto listing = published();
    EXPECT_EQ(listing.version, 3);
    EXPECT_EQ(listing.paths(), (std::vector<std::string>{"data/Config/config.pk", "data/HyperText/Wea209.bmp",
                                                         "map/m01.dat", "data/new.bin"}));
}

TEST_F(PublishReleaseTest, RepublishingTheSameReleaseKeepsTheDocument) {
    ASSERT_EQ(workshop.publish(4, {{"engine.exe", "engine v44"}}).status, 0);
    const auto first = published();
    const auto again = workshop.publish(4, {{"engine.exe", "engine v44"}});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(published().payload, first.payload);
}

TEST_F(PublishReleaseTest, RefusesWhatNoUpdateMayDoAndWhatTheLauncherWouldRefuse) {
    ASSERT_EQ(workshop.publish(5, {{"data/Config/config.pk", "config v5"}}).status, 0);
    const std::string before = readFile(workshop.envelope());
    struct Case {
        std::string name;
        std::int64_t version;
        ReleaseChanges changes;
        std::string message;
    };
    const std::string v5 = "config v5";
    const Case cases[] = {
        {"unupdatable file added", 6, {{"data/Config/config.pk", v5}, {"client-manifest.json", "{}"}},
         "velmora-publish: client-manifest.json differs from the baseline, but updates may only "
         "change data/, map/ and engine.exe"},
        {"hidden file in data", 6, {{"data/Config/config.pk", v5}, {"data/.cache", "x"}},
         "velmora-publish: data/.cache differs from the baseline, but updates may only change "
         "data/, map/ and engine.exe"},
        {"engine.exe missing", 6, {{"data/Config/config.pk", v5}, {"engine.exe", std::nullopt}},
         "Unsafe or conflicting update paths."},
        {"path case change", 6,
         {{"data/Config/config.pk", v5}, {"map/m01.dat", std::nullopt}, {"map/M01.dat", "map one"}},
         "Unsafe or conflicting update paths."},
        {"older version", 4, {{"data/Config/config.pk", v5}}, "Older update refused."},
        {"same version, other content", 5, {{"data/Config/config.pk", "config v5b"}},
         "Changed payload at the same version."},
        {"version 1 with changes", 1, {}, "Update channel or version refused."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = workshop.publish(c.version, c.changes);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, c.message + "\n");
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(readFile(workshop.envelope()), before);
    }
}

// Launchers hold the listing already published: leaving out --previous changes nothing.
TEST_F(PublishReleaseTest, TheListingInTheOutputFolderIsThePreviousOneByDefault) {
    const ReleaseChanges third = {{"data/Config/config.pk", "config v3"}, {"data/new.bin", "brand new"}};
    ASSERT_EQ(workshop.publish(3, third).status, 0);
    const std::string before = readFile(workshop.envelope());
    const struct {
        std::string name;
        std::int64_t version;
        ReleaseChanges changes;
        std::string message;
    } refusals[] = {
        {"same version, other content", 3, {{"data/Config/config.pk", "config v3b"}, {"data/new.bin", "brand new"}},
         "Changed payload at the same version."},
        {"older version", 2, third, "Older update refused."},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.name);
        const auto result = workshop.publishWithoutPrevious(c.version, c.changes);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, c.message + "\n");
        EXPECT_EQ(readFile(workshop.envelope()), before);
    }

    // A later release without a file that version 3 delivered still lists it, as a removal.
    const auto fourth = workshop.publishWithoutPrevious(4, {{"data/Config/config.pk", "config v4"}});
    ASSERT_EQ(fourth.status, 0) << fourth.err;
    EXPECT_EQ(published().version, 4);
    EXPECT_EQ(published().paths(), (std::vector<std::string>{"data/Config/config.pk", "data/new.bin"}));
}

TEST_F(PublishReleaseTest, OnlyForcePublishesWhatLaunchersWouldRefuse) {
    ASSERT_EQ(workshop.publish(3, {{"data/Config/config.pk", "config v3"}}).status, 0);
    const ReleaseChanges changed = {{"data/Config/config.pk", "config v3b"}};
    ASSERT_EQ(workshop.publishWithoutPrevious(3, changed).status, 1);
    const auto forcedSame = workshop.publishWithoutPrevious(3, changed, {"--force"});
    ASSERT_EQ(forcedSame.status, 0) << forcedSame.err;
    EXPECT_EQ(stored("config v3b"), "config v3b");
    EXPECT_EQ(published().files.front().sha256, sha("config v3b"));

    ASSERT_EQ(workshop.publish(2, changed).status, 1);
    const auto forced = workshop.publishWithoutPrevious(2, changed, {"--force"});
    ASSERT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(published().version, 2);
}

TEST_F(PublishReleaseTest, RefusesInputsItCannotTrust) {
    const auto release = dir / "release";
    workshop.writeRelease(release);
    const std::vector<std::string> common = {"--key", workshop.keyFile(), "--release", release,
                                             "--out", workshop.out()};
    auto with = [&](std::vector<std::string> more) {
        more.insert(more.begin(), common.begin(), common.end());
        return workshop.run(more);
    };

    ReleaseWorkshop stranger(dir / "stranger", VELMORA_PUBLISH);
    ASSERT_EQ(stranger.publish(2, {{"data/Config/config.pk", "other"}}).status, 0);
    const auto foreign = with({"--version", "3", "--baseline", workshop.pinsFile(), "--previous",
                               stranger.envelope()});
    EXPECT_EQ(foreign.status, 1);
    EXPECT_EQ(foreign.err, "velmora-publish: " + stranger.envelope().string() +
                               " is not a listing signed with this key: Update signature failed.\n");
    const auto foreignOut = workshop.run({"--key", workshop.keyFile(), "--release", release, "--version", "3",
                                          "--baseline", workshop.pinsFile(), "--out", stranger.out()});
    EXPECT_EQ(foreignOut.status, 1);
    EXPECT_EQ(foreignOut.err, "velmora-publish: " + stranger.envelope().string() +
                                  " is not a listing signed with this key: Update signature failed.\n");

    writeFile(dir / "bad-pins.json", "{\"engine.exe\":\"ABC\"}");
    const auto pins = with({"--version", "3", "--baseline", (dir / "bad-pins.json").string()});
    EXPECT_EQ(pins.status, 1);
    EXPECT_EQ(pins.err, "velmora-publish: " + (dir / "bad-pins.json").string() +
                            " must map each game path to a SHA-256 in 64 lowercase hex digits\n");

    writeFile(dir / "more-pins.json", "{\"client-manifest.json\":\"" + std::string(64, 'a') + "\"}");
    const auto missing = with({"--version", "3", "--baseline", (dir / "more-pins.json").string()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err,
              "velmora-publish: client-manifest.json of the baseline is missing, but updates may "
              "only remove files in data/ and map/\n");

    std::filesystem::create_symlink("/etc/passwd", release / "data/passwd");
    const auto link = with({"--version", "3", "--baseline", workshop.pinsFile()});
    EXPECT_EQ(link.status, 1);
    EXPECT_EQ(link.err, "velmora-publish: data/passwd in the release is not a regular file\n");
    EXPECT_FALSE(std::filesystem::exists(workshop.out()));

    for (const char* version : {"0", "2147483648", "7x", ""}) {
        SCOPED_TRACE(version);
        const auto usage = with({"--version", version, "--baseline", workshop.pinsFile()});
        EXPECT_EQ(usage.status, 2);
        EXPECT_TRUE(usage.err.starts_with("velmora-publish: --version must be a whole number from 1 to "
                                          "2147483647\nusage:"))
            << usage.err;
    }
}

}  // namespace
}  // namespace velmora::test
