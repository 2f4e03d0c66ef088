/*
 * Checks the update journal: the JSON record of an intended update, and the folder that holds its
 * files while it runs. An intent goes through encode and is compared as text, or comes back
 * through decode and is compared as an intent; a table of JSON texts then pins what decode accepts
 * and which error it gives otherwise. The last tests discard a journal folder, one that is filled
 * and one that does not exist. The discard is watched through replaced file calls and an observer,
 * because the order of syncs and removals matters as much as the result.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ostream>
#include <utility>
#include <vector>

#include "files/FileCalls.h"
#include "tests/support/UpdateFixture.h"

namespace velmora::test {
namespace {

using Change = ProductionGameUpdater::Change;
using Intent = ProductionGameUpdater::Intent;

const std::string digestA(64, 'a');
const std::string digestB(64, 'b');
const std::string digestC(64, 'c');

std::string encoded(const Intent& intent) {
    // The bytes that encode returns are a temporary and are gone once this statement ends, so the
    // text is handed out as a string of its own.
    return std::string(asText(ProductionGameUpdater::encode(intent)));
}

TEST(IntentJson, LeavesAbsentValuesOut) {
    // The exact form is fixed: members in alphabetical order, no spaces, and nothing written for
    // an absent digest or for a repair that is not set. Modes become decimal numbers, so octal
    // 0644 is written as 6*64 + 4*8 + 4 = 420 and 0755 as 493.
    EXPECT_EQ(
        encoded(
            {.priorEnvelopeSHA = std::nullopt,
             .incomingEnvelopeSHA = digestA,
             .changes =
                 {{.path = "data/new.bin", .oldSHA = std::nullopt, .newSHA = digestB, .mode = 0644},
                  {.path = "engine.exe",
                   .oldSHA = digestC,
                   .newSHA = std::nullopt,
                   .mode = 0755}}}),
        R"({"changes":[{"mode":420,"newSHA":")" + digestB +
            R"(","path":"data/new.bin"},)"
            R"({"mode":493,"oldSHA":")" +
            digestC + R"(","path":"engine.exe"}],"incomingEnvelopeSHA":")" + digestA + R"("})");
}

TEST(IntentJson, ReadsBackWhatItWrites) {
    const Intent intent{
        .priorEnvelopeSHA = digestC,
        .incomingEnvelopeSHA = digestA,
        .changes = {{.path = "map/a b.dat", .oldSHA = digestB, .newSHA = digestC, .mode = 0640}}};
    EXPECT_EQ(ProductionGameUpdater::decode(ProductionGameUpdater::encode(intent)), intent);
}

// A repair names only the release it began over: no incoming envelope exists.
TEST(IntentJson, WritesARepairWithoutAnIncomingEnvelopeAndReadsItBack) {
    const Intent repair{
        .priorEnvelopeSHA = digestC,
        .incomingEnvelopeSHA = {},
        .changes = {{.path = "engine.exe", .oldSHA = digestA, .newSHA = digestB, .mode = 0755}},
        .repair = true};
    EXPECT_EQ(encoded(repair), R"({"changes":[{"mode":493,"newSHA":")" + digestB +
                                   R"(","oldSHA":")" + digestA +
                                   R"(","path":"engine.exe"}],"priorEnvelopeSHA":")" + digestC +
                                   R"(","repair":true})");
    EXPECT_EQ(ProductionGameUpdater::decode(ProductionGameUpdater::encode(repair)), repair);
}

// One row of the table. The name becomes part of the test's name, so it must be unique and made of
// letters and digits.
struct DecodeCase {
    std::string name;
    std::string json;
    std::string expected;  // the error text, or "(no error)"
};

// Test listings show a row by its name.
void PrintTo(const DecodeCase& row, std::ostream* out) {
    *out << row.name;
}

class IntentDecoding : public testing::TestWithParam<DecodeCase> {};

TEST_P(IntentDecoding, EnforcesTheRecordsRules) {
    // A decode that returns gives "(no error)" and one that throws gives its message, so one
    // comparison serves accepted and refused records alike.
    EXPECT_EQ(errorText([&] { ProductionGameUpdater::decode(toBytes(GetParam().json)); }),
              GetParam().expected);
}

const std::string modeError =
    "The update intent\u2019s \u201cmode\u201d member is missing or not of the expected kind.";

// A mode must be a whole number from 0 to 65535: 420.0 passes, while 65536, -1 and 4.5 fail. Null
// counts as absent, which is fine for oldSHA but refused for incomingEnvelopeSHA; that member may
// be missing only when repair is true. RepairOfWrongType lacks incomingEnvelopeSHA as well, yet
// the error names repair, so repair has to be judged first.
INSTANTIATE_TEST_SUITE_P(
    Cases, IntentDecoding,
    testing::Values(
        DecodeCase{
            "NullMeansAbsent",
            R"({"priorEnvelopeSHA":null,"incomingEnvelopeSHA":"x","changes":[{"path":"engine.exe","oldSHA":null,"newSHA":"y","mode":420}]})",
            "(no error)"},
        DecodeCase{
            "UnknownMembersIgnored",
            R"({"comment":1,"incomingEnvelopeSHA":"x","changes":[{"path":"engine.exe","mode":0,"note":[]}]})",
            "(no error)"},
        DecodeCase{"LargestMode",
                   R"({"incomingEnvelopeSHA":"x","changes":[{"path":"p","mode":65535}]})",
                   "(no error)"},
        DecodeCase{"WholeFloatMode",
                   R"({"incomingEnvelopeSHA":"x","changes":[{"path":"p","mode":420.0}]})",
                   "(no error)"},
        DecodeCase{"ModeTooLarge",
                   R"({"incomingEnvelopeSHA":"x","changes":[{"path":"p","mode":65536}]})",
                   modeError},
        DecodeCase{"ModeNegative",
                   R"({"incomingEnvelopeSHA":"x","changes":[{"path":"p","mode":-1}]})", modeError},
        DecodeCase{"ModeFraction",
                   R"({"incomingEnvelopeSHA":"x","changes":[{"path":"p","mode":4.5}]})", modeError},
        DecodeCase{"ModeText",
                   R"({"incomingEnvelopeSHA":"x","changes":[{"path":"p","mode":"420"}]})",
                   modeError},
        DecodeCase{"ModeMissing", R"({"incomingEnvelopeSHA":"x","changes":[{"path":"p"}]})",
                   modeError},
        DecodeCase{"PathMissing", R"({"incomingEnvelopeSHA":"x","changes":[{"mode":420}]})",
                   "The update intent\u2019s \u201cpath\u201d member is missing or not of the "
                   "expected kind."},
        DecodeCase{"OptionalDigestOfWrongType",
                   R"({"incomingEnvelopeSHA":"x","changes":[{"path":"p","mode":1,"oldSHA":5}]})",
                   "The update intent\u2019s \u201coldSHA\u201d member is missing or not of the "
                   "expected kind."},
        DecodeCase{"IncomingMissing", R"({"changes":[]})",
                   "The update intent\u2019s \u201cincomingEnvelopeSHA\u201d member is missing or "
                   "not of the expected kind."},
        DecodeCase{"IncomingNull", R"({"incomingEnvelopeSHA":null,"changes":[]})",
                   "The update intent\u2019s \u201cincomingEnvelopeSHA\u201d member is missing or "
                   "not of the expected kind."},
        DecodeCase{"ChangesMissing", R"({"incomingEnvelopeSHA":"x"})",
                   "The update intent\u2019s \u201cchanges\u201d member is missing or not of the "
                   "expected kind."},
        DecodeCase{"ChangeNotAnObject", R"({"incomingEnvelopeSHA":"x","changes":["engine.exe"]})",
                   "The update intent\u2019s \u201cchanges\u201d member is missing or not of the "
                   "expected kind."},
        DecodeCase{"TopLevelArray", R"([])", "The update intent is not a JSON object."},
        DecodeCase{"RepairWithoutIncoming", R"({"repair":true,"changes":[]})", "(no error)"},
        DecodeCase{"NoRepairNeedsIncoming", R"({"repair":false,"changes":[]})",
                   "The update intent\u2019s \u201cincomingEnvelopeSHA\u201d member is missing "
                   "or not of the expected kind."},
        DecodeCase{"RepairOfWrongType", R"({"repair":"yes","changes":[]})",
                   "The update intent\u2019s \u201crepair\u201d member is missing or not of "
                   "the expected kind."},
        DecodeCase{"NotJson", R"({"incomingEnvelopeSHA":)",
                   "The data couldn\u2019t be read because it isn\u2019t in the correct format."}),
    [](const auto& info) { return info.param.name; });

TEST(JournalLocations, AreNamedInTheUpdaterRoot) {
    UpdateFixture fixture;
    const auto root = fixture.state() / "ProductionUpdate-v1";
    EXPECT_EQ(fixture.updater().current(), root / "accepted.json");
    EXPECT_EQ(fixture.updater().transaction(), root / "transaction");
    EXPECT_EQ(fixture.updater().area("new-", 0), root / "transaction/new-0");
    EXPECT_EQ(fixture.updater().area("old-", 10), root / "transaction/old-10");
}

TEST(DiscardTransaction, RemovesEverythingWithoutFollowingLinksAndSyncsTheRoot) {
    UpdateFixture fixture;
    auto& updater = fixture.updater();
    const auto journal = updater.transaction();
    // Five entries that are not folders, one of them a link, lie in three folders: the journal,
    // nested and deeper. The counts of 5 and 3 checked below follow from this layout.
    writeFile(journal / "new-0", "staged");
    writeFile(journal / "old-0", "backup");
    writeFile(journal / ".orn-update-0C3F1A2B-0000-4000-8000-000000000000", "partial");
    writeFile(journal / "nested/deeper/file", "inside");
    // A removal that followed this link would empty the game folder, which the comparison with the
    // snapshot would show.
    std::filesystem::create_symlink(fixture.game(), journal / "link-to-game");
    const auto gameBefore = fixture.snapshot();

    std::vector<std::string> points;
    // The folders synced and removed, in order, by the identity of the folder itself.
    std::vector<std::pair<std::string, ino_t>> folderCalls;
    FileCalls calls = FileCalls::system();
    // The capture takes the system's fsync before the member is overwritten, so the wrapper can
    // pass each call on. Syncs of plain files are passed on without being noted.
    calls.fsync = [&folderCalls, real = calls.fsync](int fd) {
        struct stat status {};
        if (::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
            folderCalls.emplace_back("fsync", status.st_ino);
        }
        return real(fd);
    };
    calls.unlinkat = [&folderCalls, real = calls.unlinkat](int folder, const char* path,
                                                           int flags) {
        struct stat status {};
        // The inode is read before the call goes on, since afterwards the name leads nowhere. It
        // is also what ties the two wrappers together: fsync gets a descriptor and unlinkat a
        // name, but both lead to the same inode.
        if ((flags & AT_REMOVEDIR) && ::fstatat(folder, path, &status, AT_SYMLINK_NOFOLLOW) == 0) {
            folderCalls.emplace_back("rmdir", status.st_ino);
        }
        return real(folder, path, flags);
    };
    {
        ScopedFileCalls scope(calls);
        ScopedObserver record([&](std::string_view point) { points.emplace_back(point); });
        updater.discardTransaction();
    }
    // Each folder's emptying is durable before the folder goes.
    std::size_t removed = 0;
    // The call noted just before each rmdir must be the sync of that same folder. As a folder can
    // only go once it is empty, deeper is synced and removed first, then nested, then the journal.
    for (std::size_t i = 0; i < folderCalls.size(); ++i) {
        if (folderCalls[i].first != "rmdir") continue;
        ++removed;
        // At index 0, i - 1 would wrap round to the largest size_t and read outside the vector.
        ASSERT_GT(i, 0u);
        EXPECT_EQ(folderCalls[i - 1], std::make_pair(std::string("fsync"), folderCalls[i].second));
    }
    // With no rmdir noted, the loop above would pass without having checked anything.
    EXPECT_EQ(removed, 3u);

    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(journal)));
    EXPECT_EQ(fixture.snapshot(), gameBefore);
    EXPECT_EQ(std::count(points.begin(), points.end(), "unlink"), 5);
    EXPECT_EQ(std::count(points.begin(), points.end(), "rmdir"), 3);
    ASSERT_FALSE(points.empty());
    // The last rmdir takes the journal's name out of the root, so a directory sync has to follow
    // it; until then a crash could bring the journal back.
    EXPECT_EQ(points.back(), "fsync-directory");
}

TEST(DiscardTransaction, FailsWithTheFileErrorWhenThereIsNoJournal) {
    UpdateFixture fixture;
    std::vector<std::string> points;
    ScopedObserver record([&](std::string_view point) { points.emplace_back(point); });
    EXPECT_EQ(
        errorText([&] { fixture.updater().discardTransaction(); }),
        "The file \u201ctransaction\u201d couldn\u2019t be removed. (No such file or directory)");
    EXPECT_TRUE(points.empty());  // the root is not synchronised after a failed removal
}

}  // namespace
}  // namespace velmora::test
