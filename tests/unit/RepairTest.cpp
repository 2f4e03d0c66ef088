// The repair against the in-memory update server: how files that no listing sizes are sized and
// fetched, what no fetched file mends, which failures of the installed state offer a repair, and
// how an interrupted repair, or an update journal that restores neither release, is closed.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <set>

#include "tests/support/CompressedFrames.h"
#include "tests/support/PatchedData.h"
#include "tests/support/UpdateFixture.h"
#include "updater/ChunkIndex.h"
#include "updater/CompressedCopy.h"

namespace velmora::test {
namespace {

using Listing = ProductionGameUpdater::Listing;

struct Stopped {};

const GameFile newConfig{"data/Config/config.pk", "configuration of update 2"};
const GameFile added{"data/New/added.bin", "added by update 2"};
const std::string weapon = "data/HyperText/Wea209.bmp";
const std::string theme = "data/Sound/theme.ogg";
const std::string world = "map/world.dat";

// A baseline file large enough for a chunk index, which the server keeps beside it.
const GameFile& packed() {
    static const GameFile file{
        "data/Pack/textures.gpk",
        std::string(asText(randomBytes(ChunkIndex::smallestIndexedFile + 300'000, 51)))};
    return file;
}

std::string fileName(const std::string& content) {
    return "files/" + ProductionGameUpdater::sha(toBytes(content));
}

std::string indexName(const std::string& content) {
    return "files/" + ChunkIndex::fileName(ProductionGameUpdater::sha(toBytes(content)));
}

std::string copyName(const std::string& content) {
    return "files/" + CompressedCopy::fileName(ProductionGameUpdater::sha(toBytes(content)));
}

// A baseline file that compresses well, large enough for a chunk index.
const GameFile& compressible() {
    static const GameFile file{"data/Text/strings.json", [] {
                                   std::string text;
                                   for (int line = 0; static_cast<std::int64_t>(text.size()) <
                                                      ChunkIndex::smallestIndexedFile + 200'000;
                                        ++line) {
                                       text += "{\"line\": " + std::to_string(line) + "}\n";
                                   }
                                   return text;
                               }()};
    return file;
}

// One byte of a game file changed in place.
void changeByte(UpdateFixture& fixture, const std::string& path) {
    std::string content = readFile(fixture.game() / path);
    content[content.size() / 2] ^= 0x20;
    writeFile(fixture.game() / path, content, permissionsOf(fixture.game() / path));
}

class Repairs : public testing::Test {
  protected:
    Repairs() {
        fixture.addBaselineFile(packed());
        fixture.keepForRepair();
        baseline = fixture.snapshot();
    }

    // Repairs the fixture's game folder; answers the error's text, keeping what it told.
    std::string repair() {
        return errorText([&] {
            version = fixture.updater().repair(
                fixture.pins(), [&](const std::string& text) { statuses.push_back(text); },
                [&](const std::string& line) { logs.push_back(line); });
        });
    }
    // The repair's own lines of the log.
    std::vector<std::string> repairLines() const {
        std::vector<std::string> lines;
        std::copy_if(logs.begin(), logs.end(), std::back_inserter(lines),
                     [](const std::string& line) { return line.starts_with("repair_"); });
        return lines;
    }
    // The size limit of every fetch of `name`.
    std::vector<std::int64_t> limitsOf(const std::string& name) const {
        std::vector<std::int64_t> limits;
        for (std::size_t i = 0; i < fixture.fetched.size(); ++i) {
            if (fixture.fetched[i] == name) limits.push_back(fixture.fetchLimits[i]);
        }
        return limits;
    }
    // Leaves a repair's journal as a process would that stopped right after `point`.
    void interruptRepairAt(const std::string& point) {
        ScopedObserver stop(atFirst(point, [] { throw Stopped{}; }));
        EXPECT_THROW(repair(), Stopped);
    }
    std::string recover(const std::optional<Listing>& accepted = std::nullopt) {
        return errorText([&] { fixture.updater().recover(accepted, fixture.pins()); });
    }
    bool journalOpen() const { return std::filesystem::exists(fixture.updater().transaction()); }
    bool cacheEmpty() const {
        const Location cache = fixture.updater().root() / "cache";
        return !std::filesystem::exists(cache) || std::filesystem::is_empty(cache);
    }

    UpdateFixture fixture{RangeRequests::served};
    FolderState baseline;
    std::vector<std::string> statuses;
    std::vector<std::string> logs;
    std::int64_t version = -1;
};

TEST_F(Repairs, OfASoundFolderChangesAndFetchesNothing) {
    EXPECT_EQ(repair(), "(no error)");
    EXPECT_EQ(version, 0);
    EXPECT_EQ(repairLines(), (std::vector<std::string>{"repair_started paths=0 bytes=0",
                                                       "repair_done version=0"}));
    EXPECT_TRUE(statuses.empty());
    EXPECT_TRUE(fixture.fetched.empty());
    EXPECT_FALSE(journalOpen());
}

struct SizingCase {
    std::string name;
    std::function<void(UpdateFixture&)> damage;
    // How the repair got the damaged file: "fetched" or "delta".
    std::string how;
    // The limit of the whole file's fetch; none when no whole fetch was to be made.
    std::optional<std::int64_t> wholeLimit;
    std::string damagedPath = packed().path;
    std::string content = packed().content;
};

void PrintTo(const SizingCase& row, std::ostream* out) {
    *out << row.name;
}

class RepairSizing : public Repairs, public testing::WithParamInterface<SizingCase> {};

// A baseline file's size is signed nowhere: its chunk index tells it, and what arrives must have
// the pinned digest. Without an index it comes whole, bounded by the channel's file limit.
TEST_P(RepairSizing, FindsTheSizeOfAFileNoListingSignsAndFetchesItByItsDigest) {
    const auto& c = GetParam();
    c.damage(fixture);
    EXPECT_EQ(repair(), "(no error)");
    EXPECT_EQ(fixture.snapshot(), baseline);
    const std::string size = std::to_string(c.content.size());
    EXPECT_EQ(repairLines(),
              (std::vector<std::string>{"repair_started paths=1 bytes=" + size,
                                        "repair_file path=\"" + c.damagedPath + "\" how=" + c.how,
                                        "repair_done version=0"}));
    EXPECT_EQ(statuses, std::vector<std::string>{"Repairing 1 game file\u2026"});
    EXPECT_EQ(limitsOf(fileName(c.content)), c.wholeLimit ? std::vector<std::int64_t>{*c.wholeLimit}
                                                          : std::vector<std::int64_t>{});
    if (c.how == "delta") {
        std::int64_t ranged = 0;
        for (const auto& asked : fixture.ranged) ranged += asked.range.length;
        EXPECT_GT(ranged, 0);
        EXPECT_LT(ranged, static_cast<std::int64_t>(c.content.size()) / 4);
    }
    EXPECT_FALSE(journalOpen());
    EXPECT_TRUE(cacheEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RepairSizing,
    testing::Values(
        SizingCase{"DamagedLargeFileIsBuiltFromItsOwnChunks",
                   [](UpdateFixture& f) { changeByte(f, packed().path); }, "delta", std::nullopt},
        SizingCase{"MissingLargeFileComesWholeAtTheSizeItsIndexGives",
                   [](UpdateFixture& f) { std::filesystem::remove(f.game() / packed().path); },
                   "fetched", static_cast<std::int64_t>(packed().content.size())},
        SizingCase{"LargeFileWithoutAnIndexComesWholeWithinTheFileLimit",
                   [](UpdateFixture& f) {
                       f.served.erase(indexName(packed().content));
                       changeByte(f, packed().path);
                   },
                   "fetched", ProductionGameUpdater::fileLimit},
        SizingCase{"SmallFileComesWholeWithinTheFileLimit",
                   [](UpdateFixture& f) { changeByte(f, theme); }, "fetched",
                   ProductionGameUpdater::fileLimit, theme, "original theme"}),
    [](const auto& info) { return info.param.name; });

struct CopyCase {
    std::string name;
    // What the server holds otherwise than the publisher writes it.
    std::function<void(UpdateFixture&)> change;
    // The limits of the fetches of the file's compressed copy and of the plain file.
    std::vector<std::int64_t> copyLimits;
    std::vector<std::int64_t> plainLimits;
    // Whether the launch log tells of a file that came from its copy: it tells of the files of
    // known size, fetched once the total is known, not of those fetched while sizing.
    bool decoded = false;
};

void PrintTo(const CopyCase& row, std::ostream* out) {
    *out << row.name;
}

class RepairFromCopy : public Repairs, public testing::WithParamInterface<CopyCase> {
  protected:
    RepairFromCopy() {
        fixture.compressedCopies = true;
        fixture.addBaselineFile(compressible());
        fixture.keepForRepair();
        baseline = fixture.snapshot();
    }
};

// A file that a repair fetches whole comes from its compressed copy first, sized or not; a copy
// that is missing or decodes to other bytes gives the plain file once.
TEST_P(RepairFromCopy, AsksForTheCompressedCopyOfAFileItFetchesWhole) {
    const auto& c = GetParam();
    c.change(fixture);
    std::filesystem::remove(fixture.game() / compressible().path);
    EXPECT_EQ(repair(), "(no error)");
    EXPECT_EQ(fixture.snapshot(), baseline);
    EXPECT_EQ(limitsOf(copyName(compressible().content)), c.copyLimits);
    EXPECT_EQ(limitsOf(fileName(compressible().content)), c.plainLimits);
    const bool told = std::any_of(logs.begin(), logs.end(), [](const std::string& line) {
        return line.starts_with("production_update_compressed files=1 ");
    });
    EXPECT_EQ(told, c.decoded);
    EXPECT_TRUE(cacheEmpty());
}

const std::int64_t compressibleBytes = static_cast<std::int64_t>(compressible().content.size());

INSTANTIATE_TEST_SUITE_P(
    Cases, RepairFromCopy,
    testing::Values(
        CopyCase{"SizedByItsIndex",
                 [](UpdateFixture&) {},
                 {CompressedCopy::sizeLimit(compressibleBytes)},
                 {},
                 true},
        CopyCase{"WithoutAnIndexWithinTheFileLimit",
                 [](UpdateFixture& f) { f.served.erase(indexName(compressible().content)); },
                 {CompressedCopy::sizeLimit(ProductionGameUpdater::fileLimit)},
                 {},
                 false},
        CopyCase{"MissingCopyGivesThePlainFile",
                 [](UpdateFixture& f) { f.served.erase(copyName(compressible().content)); },
                 {CompressedCopy::sizeLimit(compressibleBytes)},
                 {compressibleBytes},
                 false},
        CopyCase{"CopyOfOtherBytesWithoutAnIndexGivesThePlainFile",
                 [](UpdateFixture& f) {
                     f.served.erase(indexName(compressible().content));
                     f.served[copyName(compressible().content)] =
                         zstdFrame(toBytes(std::string(compressible().content.size(), 'x')));
                 },
                 {CompressedCopy::sizeLimit(ProductionGameUpdater::fileLimit)},
                 {ProductionGameUpdater::fileLimit},
                 false}),
    [](const auto& info) { return info.param.name; });

struct RefusalCase {
    std::string name;
    std::function<void(UpdateFixture&)> damage;
    std::string expected;
};

void PrintTo(const RefusalCase& row, std::ostream* out) {
    *out << row.name;
}

class RepairRefusal : public Repairs, public testing::WithParamInterface<RefusalCase> {};

// What is no damage that a fetched file mends is refused before anything is fetched or written.
TEST_P(RepairRefusal, StopsBeforeAnythingIsFetchedOrWritten) {
    GetParam().damage(fixture);
    const FolderState before = fixture.snapshot();
    EXPECT_EQ(repair(), GetParam().expected);
    EXPECT_EQ(fixture.snapshot(), before);
    EXPECT_TRUE(fixture.fetched.empty());
    EXPECT_FALSE(journalOpen());
    EXPECT_EQ(logs.back(), "repair_stopped detail=\"" + GetParam().expected + "\"");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RepairRefusal,
    testing::Values(
        RefusalCase{"FolderThatHoldsFiles",
                    [](UpdateFixture& f) {
                        std::filesystem::remove(f.game() / theme);
                        writeFile(f.game() / theme / "saved.txt", "the player's");
                    },
                    "The folder at data/Sound/theme.ogg is not empty, so the repair leaves it; "
                    "move it away and repair again."},
        RefusalCase{"LinkInPlaceOfAFile",
                    [](UpdateFixture& f) {
                        std::filesystem::remove(f.game() / theme);
                        std::filesystem::create_symlink("/etc/hostname", f.game() / theme);
                    },
                    "Unexpected installation path ownership or type."},
        RefusalCase{"FileInPlaceOfAFolder",
                    [](UpdateFixture& f) {
                        std::filesystem::remove_all(f.game() / "data/Config");
                        writeFile(f.game() / "data/Config", "not a folder");
                    },
                    "Expected an installation directory."}),
    [](const auto& info) { return info.param.name; });

struct OfferCase {
    std::string name;
    // The accepted listing removes the weapon picture.
    bool weaponRemoved;
    std::function<void(UpdateFixture&)> damage;
    std::string expected;
    // The path the updater tells as damaged; none where a repair cannot mend it.
    std::optional<std::string> told;
};

void PrintTo(const OfferCase& row, std::ostream* out) {
    *out << row.name;
}

class RepairOffer : public Repairs, public testing::WithParamInterface<OfferCase> {};

// The update stage's failure names the first path that differs where a repair may mend it; the
// launch check itself still only reads.
TEST_P(RepairOffer, IsMadeForWhatARepairMends) {
    const auto& c = GetParam();
    if (c.weaponRemoved) {
        fixture.install(fixture.publish(2, {}, {weapon}), std::nullopt);
        baseline = fixture.snapshot();
    }
    c.damage(fixture);
    const FolderState damaged = fixture.snapshot();
    std::vector<std::string> told;
    fixture.updater().observeDamage([&](const std::string& path) { told.push_back(path); });
    EXPECT_EQ(errorText([&] {
                  fixture.updater().run(
                      fixture.pins(), [](const std::string&) {}, [](const std::string&) {},
                      [](std::int64_t) {});
              }),
              c.expected);
    EXPECT_EQ(told, c.told ? std::vector<std::string>{*c.told} : std::vector<std::string>{});
    EXPECT_EQ(fixture.snapshot(), damaged) << "the check repaired something by itself";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RepairOffer,
    testing::Values(OfferCase{"ChangedByte", false, [](UpdateFixture& f) { changeByte(f, theme); },
                              "Installed game files do not match the trusted release.", theme},
                    OfferCase{"MissingFile", false,
                              [](UpdateFixture& f) { std::filesystem::remove(f.game() / world); },
                              "Installation file is missing.", world},
                    OfferCase{"FolderInPlaceOfAFile", false,
                              [](UpdateFixture& f) {
                                  std::filesystem::remove(f.game() / theme);
                                  std::filesystem::create_directory(f.game() / theme);
                              },
                              "Expected an installation file.", theme},
                    OfferCase{"RemovedFilePresentAgain", true,
                              [](UpdateFixture& f) {
                                  f.put({weapon, "original weapon picture"});
                              },
                              "Removed game file remains present.", weapon},
                    OfferCase{"LinkInPlaceOfAFile", false,
                              [](UpdateFixture& f) {
                                  std::filesystem::remove(f.game() / theme);
                                  std::filesystem::create_symlink("/etc/hostname",
                                                                  f.game() / theme);
                              },
                              "Unexpected installation path ownership or type.", std::nullopt}),
    [](const auto& info) { return info.param.name; });

// An update interrupted with all its changes applied, whose backup of the first was then changed:
// recovery restores neither release and stops every start. The repair closes the transaction and
// fetches what the accepted release needs.
TEST_F(Repairs, ClosesAnUpdateJournalThatRestoresNeitherRelease) {
    const Listing update = fixture.publish(2, {newConfig, added}, {weapon});
    {
        ScopedObserver stop(atFirst("accepted-before", [] { throw Stopped{}; }));
        EXPECT_THROW(fixture.install(update, std::nullopt), Stopped);
    }
    writeFile(fixture.updater().area("old-", 0), "configuration, changed", 0600);
    std::vector<std::string> told;
    fixture.updater().observeDamage([&](const std::string& path) { told.push_back(path); });
    EXPECT_EQ(errorText([&] {
                  fixture.updater().run(
                      fixture.pins(), [](const std::string&) {}, [](const std::string&) {},
                      [](std::int64_t) {});
              }),
              "Interrupted update backup changed.");
    EXPECT_EQ(told, std::vector<std::string>{newConfig.path});

    EXPECT_EQ(repair(), "(no error)");
    EXPECT_FALSE(journalOpen());
    EXPECT_EQ(recover(), "(no error)");
    EXPECT_EQ(errorText([&] { fixture.updater().verify(std::nullopt, fixture.pins()); }),
              "(no error)");
    // What the update added and no release names stays, as verification ignores it.
    FolderState files = fixture.snapshot();
    EXPECT_EQ(files.erase(added.path), 1u);
    EXPECT_EQ(files, baseline);
    EXPECT_EQ(repairLines(), (std::vector<std::string>{
                                 "repair_started paths=2 bytes=45",
                                 "repair_file path=\"data/Config/config.pk\" how=fetched",
                                 "repair_file path=\"data/HyperText/Wea209.bmp\" how=fetched",
                                 "repair_done version=0"}));
}

struct InterruptedCase {
    std::string name;
    // What happens to the game folder or the journal before the next start.
    std::function<void(UpdateFixture&)> meanwhile;
    // Recovery's outcome; after a refusal, a repair still ends in the release.
    std::string recovered;
};

void PrintTo(const InterruptedCase& row, std::ostream* out) {
    *out << row.name;
}

class InterruptedRepair : public Repairs, public testing::WithParamInterface<InterruptedCase> {};

// A repair stopped right after its commit point, with a folder still to clear, a file to replace
// and one to add: the next start finishes it, since the player asked for it and every file its
// intent names is vouched for by the baseline. Where the journal cannot finish it, the repair
// offered then closes it.
TEST_P(InterruptedRepair, IsFinishedByTheNextStart) {
    std::filesystem::remove(fixture.game() / weapon);
    std::filesystem::create_directory(fixture.game() / weapon);
    changeByte(fixture, theme);
    std::filesystem::remove(fixture.game() / newConfig.path);
    interruptRepairAt("intent-after");
    ASSERT_TRUE(journalOpen());
    GetParam().meanwhile(fixture);

    EXPECT_EQ(recover(), GetParam().recovered);
    if (GetParam().recovered != "(no error)") {
        EXPECT_TRUE(journalOpen());
        EXPECT_EQ(repair(), "(no error)");
    }
    EXPECT_EQ(fixture.snapshot(), baseline);
    EXPECT_FALSE(journalOpen());
    EXPECT_TRUE(cacheEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InterruptedRepair,
    testing::Values(InterruptedCase{"Untouched", [](UpdateFixture&) {}, "(no error)"},
                    InterruptedCase{"StagedCopyChanged",
                                    [](UpdateFixture& f) {
                                        writeFile(f.updater().area("new-", 0), "changed", 0600);
                                    },
                                    "Interrupted update backup changed."},
                    InterruptedCase{"FileEditedSince",
                                    [](UpdateFixture& f) {
                                        f.put({theme, "edited by hand"});
                                    },
                                    "Interrupted update encountered foreign bytes."}),
    [](const auto& info) { return info.param.name; });

TEST_F(Repairs, InterruptedOverAnotherAcceptedReleaseIsRefused) {
    changeByte(fixture, theme);
    interruptRepairAt("intent-after");
    const Listing other = fixture.publish(2, {});
    ProductionGameUpdater::atomic(other.envelope, fixture.updater().current());
    EXPECT_EQ(recover(other), "Interrupted update ownership changed.");
    EXPECT_EQ(repair(), "Interrupted update ownership changed.");
    EXPECT_TRUE(journalOpen());
}

}  // namespace
}  // namespace velmora::test
