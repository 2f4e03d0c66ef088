#include <gtest/gtest.h>

#include "tests/support/Command.h"
#include "tests/support/SignedFixtures.h"
#include "tests/support/TempDir.h"

namespace velmora::test {
namespace {

using Updater = ProductionGameUpdater;

CommandResult publish(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), VELMORA_PUBLISH);
    return runCommand(arguments);
}

class PublishCommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto made = publish({"keygen", "--out", (dir / "keys").string()});
        ASSERT_EQ(made.status, 0) << made.err;
        keyHex = made.out.substr(0, made.out.size() - 1);
    }
    std::string pem() const { return (dir / "keys/update-key.pem").string(); }

    TempDir dir;
    std::string keyHex;
};

TEST_F(PublishCommandTest, KeygenWritesAPrivateKeyAndItsPublicPoint) {
    EXPECT_EQ(keyHex.size(), 130u);
    EXPECT_EQ(keyHex.substr(0, 2), "04");
    EXPECT_EQ(readFile(dir / "keys/update-key.hex"), keyHex + "\n");
    EXPECT_EQ(permissionsOf(dir / "keys/update-key.pem"), 0600u);
    EXPECT_NO_THROW(EnvelopeReader{keyHex});

    const auto again = publish({"keygen", "--out", (dir / "keys").string()});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "velmora-publish: " + (dir / "keys/update-key.pem").string() +
                             " already exists; it is never replaced\n");
}

TEST_F(PublishCommandTest, SignedDocumentsVerifyAndSummariseTheirListing) {
    const std::string digest(64, 'c');
    writeFile(dir / "doc.json",
              updateDocument(2, {{"data/a.bin", 3, digest}}, {"map/old.dat"}).dump());
    const auto signedOut = publish({"sign", "--key", pem(), (dir / "doc.json").string()});
    ASSERT_EQ(signedOut.status, 0) << signedOut.err;
    writeFile(dir / "mac.json", signedOut.out);

    const auto verified = publish({"verify", "--key", keyHex, (dir / "mac.json").string()});
    EXPECT_EQ(verified.status, 0);
    EXPECT_EQ(verified.out, "version=2\nfile data/a.bin " + digest + " 3\nremove map/old.dat\n");
    EXPECT_EQ(verified.err, "");

    const auto toFile = publish({"sign", "--key", pem(), "--out", (dir / "out.json").string(),
                                 (dir / "doc.json").string()});
    EXPECT_EQ(toFile.status, 0);
    EXPECT_EQ(toFile.out, "");
    EXPECT_EQ(publish({"verify", "--key", keyHex, (dir / "out.json").string()}).out, verified.out);

    // The key as keygen wrote it, in either file, does as well as its hex text.
    for (const auto& keyFile : {pem(), (dir / "keys/update-key.hex").string()}) {
        SCOPED_TRACE(keyFile);
        const auto fromFile = publish({"verify", "--key", keyFile, (dir / "mac.json").string()});
        EXPECT_EQ(fromFile.status, 0) << fromFile.err;
        EXPECT_EQ(fromFile.out, verified.out);
    }
    const auto missing = publish(
        {"verify", "--key", (dir / "keys/../keys/none.pem").string(), (dir / "mac.json").string()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "velmora-publish: cannot open " + (dir / "keys/none.pem").string() +
                               ": No such file or directory\n");
    writeFile(dir / "not-a-key", "hello");
    const auto notKey =
        publish({"verify", "--key", (dir / "not-a-key").string(), (dir / "mac.json").string()});
    EXPECT_EQ(notKey.status, 1);
    EXPECT_EQ(notKey.err, "velmora-publish: " + (dir / "not-a-key").string() +
                              " holds neither the update key's hex text nor a private key\n");
}

TEST_F(PublishCommandTest, SignRefusesWhatTheLauncherWouldRefuseUnlessUnchecked) {
    writeFile(dir / "accented.json", "{\"note\":\"caf\xc3\xa9\"}");
    const auto accented = publish({"sign", "--key", pem(), (dir / "accented.json").string()});
    EXPECT_EQ(accented.status, 1);
    EXPECT_EQ(accented.err,
              "velmora-publish: the document holds a byte of 0x80 or above; write every non-ASCII "
              "character as a JSON \\u escape\n");

    writeFile(dir / "v0.json", updateDocument(0).dump());
    const auto refused = publish({"sign", "--key", pem(), (dir / "v0.json").string()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "Update channel or version refused.\n");
    EXPECT_EQ(refused.out, "");

    const auto unchecked =
        publish({"sign", "--unchecked", "--key", pem(), (dir / "v0.json").string()});
    ASSERT_EQ(unchecked.status, 0);
    writeFile(dir / "v0.env", unchecked.out);
    const auto verified = publish({"verify", "--key", keyHex, (dir / "v0.env").string()});
    EXPECT_EQ(verified.status, 1);
    EXPECT_EQ(verified.err, "Update channel or version refused.\n");
}

TEST_F(PublishCommandTest, VerifyPrintsTheUpdatersExactMessageForEveryRefusal) {
    TestKey key;
    for (const auto& refusal : envelopeRefusals(key)) {
        SCOPED_TRACE(refusal.name);
        writeFile(dir / "envelope", asText(refusal.envelope));
        const auto result = publish({"verify", "--key", key.hex, (dir / "envelope").string()});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, refusal.message + "\n");
        EXPECT_EQ(result.out, "");
    }
}

TEST_F(PublishCommandTest, UsageErrorsExitWithTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"unknown"},
        {"verify", (dir / "x").string()},
        {"verify", "--key", "ABC", (dir / "x").string()},
        {"verify", "--key", keyHex},
        {"sign", "--key"},
        {"keygen"},
        {"keygen", "--out", "a", "--bogus"},
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        const auto result = publish(arguments);
        EXPECT_EQ(result.status, 2);
        EXPECT_TRUE(result.err.starts_with("velmora-publish: ")) << result.err;
        EXPECT_NE(result.err.find("usage:"), std::string::npos);
    }
    const auto help = publish({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("usage:"));
}

TEST_F(PublishCommandTest, EveryCommandAnswersHelpWithItsOwnUsage) {
    for (const std::string command : {"keygen", "sign", "verify", "publish", "verify-tree"}) {
        for (const std::vector<std::string>& arguments :
             {std::vector<std::string>{command, "--help"},
              {command, "-h"},
              {command, "--key", pem(), "--help"}}) {
            SCOPED_TRACE(::testing::PrintToString(arguments));
            const auto help = publish(arguments);
            EXPECT_EQ(help.status, 0);
            EXPECT_TRUE(help.out.starts_with("usage: velmora-publish " + command + " "))
                << help.out;
            EXPECT_EQ(help.err, "");
        }
        const auto overall = publish({"--help"});
        EXPECT_NE(overall.out.find("\n  velmora-publish " + command + " "), std::string::npos)
            << overall.out;
    }
}

}  // namespace
}  // namespace velmora::test

namespace velmora::test {
namespace {

TEST(VerifyTreeCommandTest, ChecksAFolderAgainstPinsAndAnAcceptedListing) {
    TempDir dir;
    writeFile(dir / "game/engine.exe", "engine");
    writeFile(dir / "game/data/a.bin", "aaa");
    writeFile(dir / "pins.json", nlohmann::json{{"engine.exe", Updater::sha(toBytes("engine"))},
                                                {"data/a.bin", Updater::sha(toBytes("aaa"))}}
                                     .dump());
    const TestKey key;
    writeFile(dir / "accepted.json",
              asText(signedEnvelope(key, updateDocument(2, {}, {"data/a.bin"}).dump())));
    const std::string pins = (dir / "pins.json").string();
    const std::string game = (dir / "game").string();
    const std::string accepted = (dir / "accepted.json").string();

    const auto clean = publish({"verify-tree", "--pins", pins, game});
    EXPECT_EQ(clean.status, 0);
    EXPECT_EQ(clean.out + clean.err, "");

    const auto remains =
        publish({"verify-tree", "--pins", pins, "--accepted", accepted, "--key", key.hex, game});
    EXPECT_EQ(remains.status, 1);
    EXPECT_EQ(remains.err, "Removed game file remains present.\n");

    std::filesystem::remove(dir / "game/data/a.bin");
    EXPECT_EQ(
        publish({"verify-tree", "--pins", pins, "--accepted", accepted, "--key", key.hex, game})
            .status,
        0);
    const auto missing = publish({"verify-tree", "--pins", pins, game});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "Installation file is missing.\n");

    writeFile(dir / "game/engine.exe", "tampered");
    const auto tampered =
        publish({"verify-tree", "--pins", pins, "--accepted", accepted, "--key", key.hex, game});
    EXPECT_EQ(tampered.err, "Installed game files do not match the trusted release.\n");

    const TestKey other;
    const auto foreign =
        publish({"verify-tree", "--pins", pins, "--accepted", accepted, "--key", other.hex, game});
    EXPECT_EQ(foreign.err, "Update signature failed.\n");
    writeFile(dir / "key.pem", signing::privateKeyPem(key.key), 0600);
    writeFile(dir / "key.hex", key.hex + "\n");
    for (const auto& keyFile : {dir / "key.pem", dir / "key.hex"}) {
        const auto fromFile = publish(
            {"verify-tree", "--pins", pins, "--accepted", accepted, "--key", keyFile, game});
        EXPECT_EQ(fromFile.err, "Installed game files do not match the trusted release.\n");
    }
    EXPECT_EQ(publish({"verify-tree", "--pins", pins, "--accepted", accepted, game}).status, 2);
}

}  // namespace
}  // namespace velmora::test
