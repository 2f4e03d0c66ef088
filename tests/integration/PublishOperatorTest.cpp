// What an operator of a live channel can get wrong, and what keeps each mistake from reaching
// clients: the removal guard over every file a client holds, the served listing as the previous
// one, private keys, one run at a time on the output folder, and the listing checked again just
// before it is replaced.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <regex>
#include <thread>

#include "tests/support/FolderContents.h"
#include "tests/support/ReleaseWorkshop.h"
#include "tests/support/TempDir.h"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Updater = ProductionGameUpdater;

// Runs velmora-publish with environment entries before its arguments and, when given, a umask.
CommandResult publishWith(const std::vector<std::string>& environment,
                          const std::vector<std::string>& arguments, const char* umask = "022") {
    std::vector<std::string> argv = {
        "/bin/bash", "-c", std::string("umask ") + umask + "; exec /usr/bin/env \"$@\"", "publish"};
    argv.insert(argv.end(), environment.begin(), environment.end());
    argv.push_back(VELMORA_PUBLISH);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runCommand(argv);
}

bool appears(const fs::path& path, std::chrono::seconds within) {
    for (auto until = std::chrono::steady_clock::now() + within;
         std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
        if (fs::exists(path)) return true;
    }
    return false;
}

class PublishOperatorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(workshop.publish(2, release("config v2")).status, 0);
        fs::copy_file(workshop.envelope(), dir / "v2.json");
        ASSERT_EQ(workshop.publish(3, release("config v3")).status, 0);
    }

    // What versions 2 and 3 deliver besides config.pk: 70 packs and 3 extra maps.
    static ReleaseChanges release(const std::string& config, bool packs = true,
                                  bool extras = true) {
        ReleaseChanges changes = {{"data/Config/config.pk", config}};
        for (int i = 0; packs && i < 70; ++i) {
            changes["data/Pack/p" + std::to_string(10 + i) + ".pak"] = "pack " + std::to_string(i);
        }
        for (int i = 0; extras && i < 3; ++i) {
            changes["map/Extra/e" + std::to_string(i) + ".dat"] = "extra " + std::to_string(i);
        }
        return changes;
    }

    // publish of `releaseFolder` as `version` into the workshop's folder, with `options` in place
    // of the standard ones or added.
    std::vector<std::string> arguments(
        const fs::path& releaseFolder, std::int64_t version,
        const std::map<std::string, std::string>& options = {}) const {
        std::map<std::string, std::string> all = {{"--key", workshop.keyFile()},
                                                  {"--version", std::to_string(version)},
                                                  {"--release", releaseFolder},
                                                  {"--baseline", workshop.pinsFile()},
                                                  {"--out", workshop.out()}};
        for (const auto& [name, value] : options) all[name] = value;
        std::vector<std::string> words = {"publish"};
        for (const auto& [name, value] : all) words.insert(words.end(), {name, value});
        return words;
    }

    fs::path record() const { return dir / "out.publish-record"; }
    fs::path channel() const { return workshop.out() / "updates/production-v1"; }

    TempDir dir;
    ReleaseWorkshop workshop{dir.path(), VELMORA_PUBLISH};
};

// Each mistake is refused with its numbers and its way out, and the output folder and the record
// beside it are exactly as they were.
TEST_F(PublishOperatorTest, MistakesAreRefusedAndLeaveTheFolderAsItWas) {
    writeFile(dir / "loose.pem", readFile(workshop.keyFile()), 0644);
    const std::string guard =
        "), more than a release may remove unasked (a quarter of them, at most 64): ";
    const struct {
        std::string name;
        ReleaseChanges changes;
        std::map<std::string, std::string> options;
        const char* umask;
        std::string message;
    } mistakes[] = {
        {"the baseline's folder instead of the release",
         {},
         {},
         "022",
         "velmora-publish: this release removes 73 of the 77 files that a client at version 3 "
         "holds (501 bytes" +
             guard +
             "70 in data/Pack, 3 in map/Extra. If that is meant, publish with --allow-removals "
             "73."},
        {"a copy that lacks a folder",
         release("config v4", false),
         {},
         "022",
         "velmora-publish: this release removes 70 of the 77 files that a client at version 3 "
         "holds (480 bytes" +
             guard + "70 in data/Pack. If that is meant, publish with --allow-removals 70."},
        {"too few removals allowed",
         release("config v4", false),
         {{"--allow-removals", "69"}},
         "022",
         "velmora-publish: this release removes 70 of the 77 files that a client at version 3 "
         "holds (480 bytes" +
             guard +
             "70 in data/Pack. --allow-removals 69 allows only 69. If that is meant, publish with "
             "--allow-removals 70."},
        {"the same under a strict umask",
         release("config v4", false),
         {},
         "077",
         "velmora-publish: this release removes 70 of the 77 files that a client at version 3 "
         "holds (480 bytes" +
             guard + "70 in data/Pack. If that is meant, publish with --allow-removals 70."},
        {"a stale previous listing",
         release("config v4"),
         {{"--previous", (dir / "v2.json").string()}},
         "022",
         "velmora-publish: --previous " + (dir / "v2.json").string() + " holds version 2, but " +
             channel().string() +
             "/mac.json serves version 3; a release builds on the served listing: leave "
             "--previous out, or give it that listing"},
        {"a stale previous listing of the version to publish",
         release("config v4"),
         {{"--previous", (dir / "v2.json").string()}, {"--version", "2"}},
         "022",
         "velmora-publish: --previous " + (dir / "v2.json").string() + " holds version 2, but " +
             channel().string() +
             "/mac.json serves version 3; a release builds on the served listing: leave "
             "--previous out, or give it that listing"},
        {"a private key others can read",
         release("config v4"),
         {{"--key", (dir / "loose.pem").string()}},
         "022",
         "velmora-publish: " + (dir / "loose.pem").string() +
             " is open to its group or others (mode 0644); a private key must be its owner's "
             "alone: chmod 600 " +
             (dir / "loose.pem").string()},
    };
    int row = 0;
    for (const auto& mistake : mistakes) {
        SCOPED_TRACE(mistake.name);
        const fs::path folder = dir / ("mistake-" + std::to_string(row++));
        workshop.writeRelease(folder, mistake.changes);
        const auto words = arguments(folder, 4, mistake.options);
        const auto before = folderContents(workshop.out());
        const auto recordBefore = readFile(record());
        const auto result = publishWith({}, words, mistake.umask);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, mistake.message + "\n");
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(folderContents(workshop.out()), before);
        EXPECT_EQ(readFile(record()), recordBefore);
    }

    // A release that drops three extra maps is an ordinary one: under the guard's bound.
    const fs::path fewer = dir / "fewer";
    workshop.writeRelease(fewer, release("config v4", true, false));
    const auto published = publishWith({}, arguments(fewer, 4));
    EXPECT_EQ(published.status, 0) << published.err;
}

// Whatever the umask, what a run creates can be read by any server's user.
TEST_F(PublishOperatorTest, FoldersAndFilesAreReadableByAnyServerWhateverTheUmask) {
    const fs::path fresh = dir / "fresh";
    workshop.writeRelease(dir / "r4", release("config v4"));
    const auto result = publishWith({}, arguments(dir / "r4", 4, {{"--out", fresh}}), "077");
    ASSERT_EQ(result.status, 0) << result.err;
    std::size_t checked = 0;
    for (const auto& entry : fs::recursive_directory_iterator(fresh)) {
        SCOPED_TRACE(entry.path().string());
        EXPECT_EQ(permissionsOf(entry.path()), entry.is_directory() ? 0755u : 0644u);
        ++checked;
    }
    EXPECT_EQ(permissionsOf(fresh), 0755u);
    // Three folders, mac.json, the 74 listed files and the 3 kept for repair.
    EXPECT_EQ(checked, 3u + 1 + 74 + 3);
}

// One run holds the folder: a second is refused, or waits with --wait; a listing changed behind
// the lock's back (a writer that does not take it) makes the paused run take everything back.
TEST_F(PublishOperatorTest, OneRunAtATimeAndNoListingIsLost) {
    workshop.writeRelease(dir / "r4", release("config v4"));
    workshop.writeRelease(dir / "r5", release("config v5"));
    const fs::path pause = dir / "paused";
    const std::string hook = "VELMORA_PUBLISH_TEST_PAUSE=" + pause.string();
    const std::string busy = "velmora-publish: another velmora-publish run is working in " +
                             workshop.out().string() +
                             "; run again once it has finished, or add --wait to wait for it\n";
    const std::string v3 = readFile(workshop.envelope());

    auto original = folderContents(workshop.out());
    auto first = std::async(std::launch::async,
                            [&] { return publishWith({hook}, arguments(dir / "r4", 4)); });
    ASSERT_TRUE(appears(pause, std::chrono::seconds(60)));
    const auto held = folderContents(workshop.out());
    const auto second = publishWith({}, arguments(dir / "r5", 5));
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err, busy);
    EXPECT_EQ(folderContents(workshop.out()), held);

    // Another writer puts version 2 back while the first run is held at its commit point.
    fs::copy_file(dir / "v2.json", workshop.envelope(), fs::copy_options::overwrite_existing);
    fs::remove(pause);
    const auto lost = first.get();
    EXPECT_EQ(lost.status, 1);
    EXPECT_EQ(lost.err,
              "velmora-publish: mac.json changed during this run (now version 2); nothing was "
              "published.\n");
    // What the first run stored is taken back: the folder is as it was, with the other writer's
    // listing.
    original["updates/production-v1/mac.json"] = readFile(dir / "v2.json");
    EXPECT_EQ(folderContents(workshop.out()), original);
    writeFile(workshop.envelope(), v3);

    // With --wait the second run follows the first and builds on what it published.
    auto held4 = std::async(std::launch::async,
                            [&] { return publishWith({hook}, arguments(dir / "r4", 4)); });
    ASSERT_TRUE(appears(pause, std::chrono::seconds(60)));
    auto words = arguments(dir / "r5", 5);
    words.push_back("--wait");
    auto waiting = std::async(std::launch::async, [&] { return publishWith({}, words); });
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
    fs::remove(pause);
    EXPECT_EQ(held4.get().status, 0);
    const auto followed = waiting.get();
    EXPECT_EQ(followed.status, 0) << followed.err;
    EXPECT_EQ(followed.err, "velmora-publish: waiting for the other run working in " +
                                workshop.out().string() + "…\n");
    EXPECT_NE(followed.out.find("New since the previous listing, for a client at version 4:"),
              std::string::npos)
        << followed.out;
    EXPECT_EQ(workshop.verify().status, 0);
}

// Keys: keygen never replaces a file; a document can be written unsigned, with every check made,
// and signed elsewhere by sign --previous, which admits it as launchers will.
TEST_F(PublishOperatorTest, KeysStayPrivateAndDocumentsCanBeSignedElsewhere) {
    writeFile(dir / "keys/update-key.hex", "not mine\n");
    const auto keygen = runCommand({VELMORA_PUBLISH, "keygen", "--out", dir / "keys"});
    EXPECT_EQ(keygen.status, 1);
    EXPECT_EQ(keygen.err, "velmora-publish: " + (dir / "keys/update-key.hex").string() +
                              " already exists; it is never replaced\n");
    EXPECT_FALSE(fs::exists(dir / "keys/update-key.pem"));
    EXPECT_EQ(readFile(dir / "keys/update-key.hex"), "not mine\n");

    const auto served = readFile(workshop.envelope());
    workshop.writeRelease(dir / "r4", release("config v4"));
    const auto unsignedRun =
        publishWith({}, arguments(dir / "r4", 4,
                                  {{"--key", workshop.keyHex()},
                                   {"--unsigned", (dir / "v4-document.json").string()}}));
    ASSERT_EQ(unsignedRun.status, 0) << unsignedRun.err;
    EXPECT_TRUE(unsignedRun.out.starts_with("Wrote the unsigned document of version 4 to " +
                                            (dir / "v4-document.json").string() +
                                            " for signing, and stored in " + channel().string() +
                                            ": 1 new file under files/ (9 bytes).\n"))
        << unsignedRun.out;
    EXPECT_EQ(readFile(workshop.envelope()), served);

    const auto signedRun =
        runCommand({VELMORA_PUBLISH, "sign", "--key", workshop.keyFile(), "--previous",
                    workshop.envelope(), "--out", dir / "v4.json", dir / "v4-document.json"});
    ASSERT_EQ(signedRun.status, 0) << signedRun.err;
    fs::copy_file(dir / "v4.json", workshop.envelope(), fs::copy_options::overwrite_existing);
    const auto verified = workshop.verify();
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_TRUE(verified.out.starts_with("version=4\n"));

    // Version 4 is served now: signing it again over it is fine, an older one is refused.
    const auto older =
        runCommand({VELMORA_PUBLISH, "sign", "--key", workshop.keyFile(), "--previous",
                    workshop.envelope(), dir / "v4-document.json", "--unchecked"});
    EXPECT_EQ(older.status, 2);
    const auto olderDocument =
        EnvelopeReader(workshop.keyHex()).parse(toBytes(readFile(dir / "v2.json")));
    writeFile(dir / "v2-document.json", asText(olderDocument.payload));
    const auto refused = runCommand({VELMORA_PUBLISH, "sign", "--key", workshop.keyFile(),
                                     "--previous", workshop.envelope(), dir / "v2-document.json"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "Older update refused: version 2 is below the published version 4. Publish this "
              "release as version 5 or above.\n");
    EXPECT_EQ(refused.out, "");
}

// A pipeline reads verify, and every error, as JSON.
TEST_F(PublishOperatorTest, VerifyAndErrorsSpeakJsonUnderJson) {
    const auto verified = runCommand(
        {VELMORA_PUBLISH, "verify", "--json", "--key", workshop.keyHex(), workshop.out()});
    ASSERT_EQ(verified.status, 0) << verified.err;
    const json listing = json::parse(verified.out);
    EXPECT_EQ(listing["version"], 3);
    EXPECT_EQ(listing["files"].size(), 74u);
    EXPECT_EQ(listing["remove"], json::array());
    EXPECT_EQ(listing["files"][0], (json{{"path", "data/Config/config.pk"},
                                         {"bytes", 9},
                                         {"sha256", Updater::sha(toBytes("config v3"))}}));

    const fs::path damaged = channel() / "files" / Updater::sha(toBytes("pack 3"));
    fs::remove(damaged);
    const auto broken = runCommand(
        {VELMORA_PUBLISH, "verify", "--json", "--key", workshop.keyHex(), workshop.out()});
    EXPECT_EQ(broken.status, 1);
    EXPECT_EQ(broken.out, "");
    EXPECT_EQ(json::parse(broken.err),
              (json{{"error", "1 of the 77 stored files cannot be served from " +
                                  (channel() / "files").string() +
                                  "; publish the release into this folder again"},
                    {"status", 1},
                    {"problems",
                     {{{"stored", damaged.string()},
                       {"path", "data/Pack/p13.pak"},
                       {"problem", "is missing"}}}}}));

    auto words = arguments(dir / "missing-release", 4);
    words.push_back("--json");
    const auto refused = runCommand([&] {
        words.insert(words.begin(), VELMORA_PUBLISH);
        return words;
    }());
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(
        json::parse(refused.err),
        (json{{"error", (dir / "missing-release").string() + " is not a folder"}, {"status", 1}}));
    const auto usage = runCommand({VELMORA_PUBLISH, "publish", "--json", "--version", "x"});
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(
        json::parse(usage.err),
        (json{{"error", "--version must be a whole number from 1 to 2147483647"}, {"status", 2}}));
}

// A listing too large for launchers is refused with its size, the bound and its entries.
TEST_F(PublishOperatorTest, AListingPastThePayloadBoundIsRefusedWithItsNumbers) {
    ReleaseChanges many = release("config v4");
    const std::string longName(180, 'n');
    for (int i = 0; i < 3'800; ++i) many["data/Many/" + longName + std::to_string(i)] = "m";
    workshop.writeRelease(dir / "many", many);
    const auto before = folderContents(workshop.out());
    const auto result = publishWith({}, arguments(dir / "many", 4));
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(std::regex_match(
        result.err,
        std::regex("velmora-publish: the listing's document would be 1,[0-9]{3},[0-9]{3} bytes, "
                   "more than the 1,048,576 bytes launchers accept: it lists 3874 files and 0 "
                   "removals, about [0-9]+ bytes each\\. A listing names every file that differs "
                   "from the baseline, so a release over this baseline may differ from it in "
                   "about [0-9]+ files at most\n")))
        << result.err;
    EXPECT_EQ(folderContents(workshop.out()), before);
}

}  // namespace
}  // namespace velmora::test
