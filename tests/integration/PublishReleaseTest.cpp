#include <gtest/gtest.h>

#include <functional>

#include "tests/support/FolderContents.h"
#include "tests/support/ReleaseWorkshop.h"
#include "tests/support/TempDir.h"

namespace velmora::test {
namespace {

std::string sha(const std::string& text) {
    return ProductionGameUpdater::sha(toBytes(text));
}

class PublishReleaseTest : public ::testing::Test {
  protected:
    ProductionGameUpdater::Listing published() const {
        const EnvelopeReader updater(workshop.keyHex());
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
    EXPECT_EQ(workshop.verify().out, "version=2\nfile data/Config/config.pk " + sha("config v42") +
                                         " 10\nfile data/new.bin " + sha("brand new") +
                                         " 9\nremove map/m01.dat\n");
    EXPECT_EQ(stored("config v42"), "config v42");
    EXPECT_EQ(stored("brand new"), "brand new");
    EXPECT_EQ(published().version, 2);

    // Reverted and restored files stay listed with their baseline content; a file of the previous
    // listing that is gone becomes a removal.
    const auto third = workshop.publish(3, {{"data/HyperText/Wea209.bmp", "bitmap 209 v3"}});
    ASSERT_EQ(third.status, 0) << third.err;
    EXPECT_EQ(workshop.verify().out, "version=3\nfile data/Config/config.pk " + sha("config v41") +
                                         " 10\nfile data/HyperText/Wea209.bmp " +
                                         sha("bitmap 209 v3") + " 13\nfile map/m01.dat " +
                                         sha("map one") + " 7\nremove data/new.bin\n");
    EXPECT_EQ(stored("map one"), "map one");
    const auto listing = published();
    EXPECT_EQ(listing.version, 3);
    EXPECT_EQ(listing.paths(),
              (std::vector<std::string>{"data/Config/config.pk", "data/HyperText/Wea209.bmp",
                                        "map/m01.dat", "data/new.bin"}));
}

// verify OUT can tell a folder that serves its listing from one that does not, file by file.
TEST_F(PublishReleaseTest, VerifyOfAPublishedFolderChecksEveryListedFile) {
    ASSERT_EQ(
        workshop
            .publish(2, {{"data/Config/config.pk", "config v42"}, {"data/new.bin", "brand new"}})
            .status,
        0);
    const auto files = workshop.out() / "updates/production-v1/files";
    const auto config = files / sha("config v42");
    const auto added = files / sha("brand new");
    const auto intact = workshop.verify();
    EXPECT_EQ(intact.status, 0) << intact.err;
    EXPECT_EQ(intact.out, "version=2\nfile data/Config/config.pk " + sha("config v42") +
                              " 10\nfile data/new.bin " + sha("brand new") + " 9\n");
    const std::string ending = "velmora-publish: 1 of the 5 stored files cannot be served from " +
                               files.string() + "; publish the release into this folder again\n";
    const struct {
        std::string name;
        std::function<void()> damage;
        std::string message;
    } damages[] = {
        {"missing", [&] { std::filesystem::remove(config); },
         "velmora-publish: " + config.string() + " (data/Config/config.pk) is missing\n"},
        {"cut short", [&] { writeFile(config, "config"); },
         "velmora-publish: " + config.string() +
             " (data/Config/config.pk) holds 6 bytes instead of 10 bytes\n"},
        {"other content", [&] { writeFile(config, "config v43"); },
         "velmora-publish: " + config.string() +
             " (data/Config/config.pk) does not have the listed SHA-256\n"},
        {"a folder", [&] { std::filesystem::create_directory(config); },
         "velmora-publish: " + config.string() +
             " (data/Config/config.pk) is not a regular file\n"},
    };
    for (const auto& d : damages) {
        SCOPED_TRACE(d.name);
        std::filesystem::remove_all(config);
        d.damage();
        const auto result = workshop.verify();
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, d.message + ending);
        EXPECT_EQ(result.out, "");
    }
    std::filesystem::remove_all(config);
    std::filesystem::remove(added);
    const auto both = workshop.verify();
    EXPECT_EQ(both.err, "velmora-publish: " + config.string() +
                            " (data/Config/config.pk) is missing\n"
                            "velmora-publish: " +
                            added.string() +
                            " (data/new.bin) is missing\n"
                            "velmora-publish: 2 of the 5 stored files cannot be served from " +
                            files.string() + "; publish the release into this folder again\n");

    // Publishing the same release again puts back what is missing.
    ASSERT_EQ(
        workshop
            .publish(2, {{"data/Config/config.pk", "config v42"}, {"data/new.bin", "brand new"}})
            .status,
        0);
    EXPECT_EQ(workshop.verify().status, 0);
}

TEST_F(PublishReleaseTest, RepublishingTheSameReleaseKeepsTheDocument) {
    ASSERT_EQ(workshop.publish(4, {{"engine.exe", "engine v44"}}).status, 0);
    const auto first = published();
    const auto again = workshop.publish(4, {{"engine.exe", "engine v44"}});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(published().payload, first.payload);
}

// Each mistake is refused before anything is written: the exit status, the first line of the
// message, and the output folder exactly as it was. In arguments and messages, {release} is the
// row's release folder, {out} the output folder, {dir} the test's folder and {cwd} the working one.
TEST_F(PublishReleaseTest, OperatorMistakesAreRefusedAndLeaveTheOutputFolderAsItWas) {
    ASSERT_EQ(workshop.publish(5, {{"data/Config/config.pk", "config v5"}}).status, 0);
    writeFile(dir / "other-key.pem", signing::privateKeyPem(TestKey().key), 0600);
    struct Mistake {
        std::string name;
        ReleaseChanges changes;
        // Replace or add options of the standard command: version 6 of the release into {out}.
        std::map<std::string, std::string> options;
        std::vector<std::string> extra;
        int status;
        std::string message;
        std::string watched = "{out}";
    };
    const std::string v5 = "config v5";
    const ReleaseChanges same = {{"data/Config/config.pk", v5}};
    const std::string pathRule = "velmora-publish: {path} the update path rule ";
    const Mistake mistakes[] = {
        {"mistyped option", same, {}, {"--dryrun"}, 2, "velmora-publish: unknown option --dryrun"},
        {"version in words",
         same,
         {{"--version", "six"}},
         {},
         2,
         "velmora-publish: --version must be a whole number from 1 to 2147483647"},
        {"removal count in words",
         same,
         {{"--allow-removals", "all"}},
         {},
         2,
         "velmora-publish: --allow-removals must be a whole number of files"},
        {"version 1 with changes",
         same,
         {{"--version", "1"}},
         {},
         1,
         "Update channel or version refused: version 1 is the baseline and may list no change, but "
         "this release lists 1. Publish it as version 2 or above."},
        {"older version",
         same,
         {{"--version", "4"}},
         {},
         1,
         "Older update refused: version 4 is below the published version 5. Publish this release "
         "as "
         "version 6 or above."},
        {"same version, other content",
         {{"data/Config/config.pk", "config v5b"}},
         {{"--version", "5"}},
         {},
         1,
         "Changed payload at the same version: version 5 is already published with another "
         "listing, "
         "which launchers that hold it keep. Publish this release as version 6 or above."},
        {"unupdatable file added",
         {{"data/Config/config.pk", v5}, {"client-manifest.json", "{}"}},
         {},
         {},
         1,
         "velmora-publish: client-manifest.json is not in the baseline and breaks the update path "
         "rule "
         "\"an update may change only engine.exe and files under data/ and map/\"; delete it from "
         "the release"},
        {"hidden file in data",
         {{"data/Config/config.pk", v5}, {"data/.DS_Store", "x"}},
         {},
         {},
         1,
         "velmora-publish: data/.DS_Store is not in the baseline and breaks the update path rule "
         "\"no "
         "name may begin with '.', a space or '-'\"; delete it from the release"},
        {"non-ASCII name",
         {{"data/Config/config.pk", v5}, {"data/caf\xc3\xa9.bmp", "x"}},
         {},
         {},
         1,
         "velmora-publish: data/caf\xc3\xa9.bmp is not in the baseline and breaks the update path "
         "rule "
         "\"names may hold only ASCII letters, digits, '_', ' ', '.' and '-'\"; delete it from the "
         "release"},
        {"baseline file changed into a name ending in a dot",
         {{"data/Config/config.pk", v5},
          {"map/m01.dat", std::nullopt},
          {"map/m01.dat.", "map one"}},
         {},
         {},
         1,
         "velmora-publish: map/m01.dat. is not in the baseline and breaks the update path rule "
         "\"no name "
         "may end with '.' or a space\"; delete it from the release"},
        {"engine.exe missing",
         {{"data/Config/config.pk", v5}, {"engine.exe", std::nullopt}},
         {},
         {},
         1,
         "velmora-publish: engine.exe is missing from the release and breaks the update path rule "
         "\"no "
         "update may remove engine.exe\"; put it back"},
        {"path case change",
         {{"data/Config/config.pk", v5}, {"map/m01.dat", std::nullopt}, {"map/M01.dat", "map one"}},
         {},
         {},
         1,
         "velmora-publish: map/M01.dat and map/m01.dat break the update path rule \"no two paths "
         "may "
         "differ only in letter case\"; give both one spelling (launchers compare paths ignoring "
         "case)"},
        {"release of engine.exe alone",
         {{"data/Config/config.pk", std::nullopt},
          {"data/HyperText/Wea209.bmp", std::nullopt},
          {"map/m01.dat", std::nullopt}},
         {},
         {},
         1,
         "velmora-publish: this release removes 3 of the 4 files that a client at version 5 holds "
         "(26 bytes), more than a release may remove unasked (a quarter of them, at most 64): 1 in "
         "data/Config, 1 in data/HyperText, 1 in map. If that is meant, publish with "
         "--allow-removals 3."},
        {"key file missing",
         same,
         {{"--key", "missing.pem"}},
         {},
         1,
         "velmora-publish: cannot open {cwd}/missing.pem: No such file or directory"},
        {"another key than the published listing's",
         same,
         {{"--key", "{dir}/other-key.pem"}},
         {},
         1,
         "velmora-publish: {out}/updates/production-v1/mac.json is not a listing signed with this "
         "key: "
         "Update signature failed."},
        {"--out inside --release",
         same,
         {{"--out", "{release}/site"}},
         {},
         1,
         "velmora-publish: --out {release}/site lies inside --release {release}, so the published "
         "files "
         "would become part of the release; choose an --out folder outside it",
         "{release}"},
        {"--release inside --out",
         same,
         {{"--out", "{dir}"}},
         {},
         1,
         "velmora-publish: --release {release} lies inside --out {dir}, so the server would serve "
         "the "
         "release folder as it is; keep the release outside the output folder",
         "{dir}"},
        {"--out is --release",
         same,
         {{"--out", "{release}/"}},
         {},
         1,
         "velmora-publish: --out and --release are the same folder, {release}; choose an --out "
         "folder "
         "outside the release",
         "{release}"},
    };
    int row = 0;
    for (const auto& mistake : mistakes) {
        SCOPED_TRACE(mistake.name);
        const auto release = dir / ("mistake-" + std::to_string(row++));
        workshop.writeRelease(release, mistake.changes);
        const auto fill = [&](std::string text) {
            for (const auto& [name, value] :
                 {std::pair<std::string, std::string>{"{release}", release.string()},
                  {"{out}", workshop.out().string()},
                  {"{dir}", dir.path().string()},
                  {"{cwd}", std::filesystem::current_path().string()}}) {
                for (auto at = text.find(name); at != std::string::npos; at = text.find(name))
                    text.replace(at, name.size(), value);
            }
            return text;
        };
        std::map<std::string, std::string> options = {{"--key", workshop.keyFile()},
                                                      {"--version", "6"},
                                                      {"--release", release},
                                                      {"--baseline", workshop.pinsFile()},
                                                      {"--out", workshop.out()}};
        for (const auto& [name, value] : mistake.options) options[name] = fill(value);
        std::vector<std::string> arguments;
        for (const auto& [name, value] : options) arguments.insert(arguments.end(), {name, value});
        arguments.insert(arguments.end(), mistake.extra.begin(), mistake.extra.end());

        const auto watched = fill(mistake.watched);
        const auto before = folderContents(watched);
        const auto result = workshop.run(arguments);
        EXPECT_EQ(result.status, mistake.status);
        const auto lineEnd = result.err.find('\n');
        EXPECT_EQ(result.err.substr(0, lineEnd), fill(mistake.message));
        if (mistake.status == 2) {
            EXPECT_TRUE(
                result.err.substr(lineEnd + 1).starts_with("usage: velmora-publish publish"))
                << result.err;
        } else {
            EXPECT_EQ(lineEnd + 1, result.err.size()) << result.err;
        }
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(folderContents(watched), before);
    }
}

// Launchers hold the listing already published: leaving out --previous changes nothing.
TEST_F(PublishReleaseTest, TheListingInTheOutputFolderIsThePreviousOneByDefault) {
    const ReleaseChanges third = {{"data/Config/config.pk", "config v3"},
                                  {"data/new.bin", "brand new"}};
    ASSERT_EQ(workshop.publish(3, third).status, 0);
    const std::string before = readFile(workshop.envelope());
    const struct {
        std::string name;
        std::int64_t version;
        ReleaseChanges changes;
        std::string message;
    } refusals[] = {
        {"same version, other content",
         3,
         {{"data/Config/config.pk", "config v3b"}, {"data/new.bin", "brand new"}},
         "Changed payload at the same version: version 3 is already published with another "
         "listing, "
         "which launchers that hold it keep. Publish this release as version 4 or above."},
        {"older version", 2, third,
         "Older update refused: version 2 is below the published version 3. Publish this release "
         "as "
         "version 4 or above."},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.name);
        const auto result = workshop.publishWithoutPrevious(c.version, c.changes);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, c.message + "\n");
        EXPECT_EQ(readFile(workshop.envelope()), before);
    }

    // A later release without a file that version 3 delivered still lists it, as a removal.
    const auto fourth =
        workshop.publishWithoutPrevious(4, {{"data/Config/config.pk", "config v4"}});
    ASSERT_EQ(fourth.status, 0) << fourth.err;
    EXPECT_EQ(published().version, 4);
    EXPECT_EQ(published().paths(),
              (std::vector<std::string>{"data/Config/config.pk", "data/new.bin"}));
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
    const auto foreign = with(
        {"--version", "3", "--baseline", workshop.pinsFile(), "--previous", stranger.envelope()});
    EXPECT_EQ(foreign.status, 1);
    EXPECT_EQ(foreign.err,
              "velmora-publish: " + stranger.envelope().string() +
                  " is not a listing signed with this key: Update signature failed.\n");
    const auto foreignOut =
        workshop.run({"--key", workshop.keyFile(), "--release", release, "--version", "3",
                      "--baseline", workshop.pinsFile(), "--out", stranger.out()});
    EXPECT_EQ(foreignOut.status, 1);
    EXPECT_EQ(foreignOut.err,
              "velmora-publish: " + stranger.envelope().string() +
                  " is not a listing signed with this key: Update signature failed.\n");

    writeFile(dir / "bad-pins.json", "{\"engine.exe\":\"ABC\"}");
    const auto pins = with({"--version", "3", "--baseline", (dir / "bad-pins.json").string()});
    EXPECT_EQ(pins.status, 1);
    EXPECT_EQ(pins.err, "velmora-publish: " + (dir / "bad-pins.json").string() +
                            " must map each game path to a SHA-256 in 64 lowercase hex digits\n");

    writeFile(dir / "more-pins.json",
              "{\"client-manifest.json\":\"" + std::string(64, 'a') + "\"}");
    const auto missing = with({"--version", "3", "--baseline", (dir / "more-pins.json").string()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(
        missing.err,
        "velmora-publish: client-manifest.json of the baseline is missing from the release and "
        "breaks the update path rule \"an update may change only engine.exe and files under data/ "
        "and map/\"; put it back\n");

    std::filesystem::create_symlink("/etc/passwd", release / "data/passwd");
    const auto link = with({"--version", "3", "--baseline", workshop.pinsFile()});
    EXPECT_EQ(link.status, 1);
    EXPECT_EQ(link.err, "velmora-publish: data/passwd in the release is not a regular file\n");
    EXPECT_FALSE(std::filesystem::exists(workshop.out()));

    for (const char* version : {"0", "2147483648", "7x", ""}) {
        SCOPED_TRACE(version);
        const auto usage = with({"--version", version, "--baseline", workshop.pinsFile()});
        EXPECT_EQ(usage.status, 2);
        EXPECT_TRUE(
            usage.err.starts_with("velmora-publish: --version must be a whole number from 1 to "
                                  "2147483647\nusage:"))
            << usage.err;
    }
}

}  // namespace
}  // namespace velmora::test
