#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <thread>

#include "tests/support/UpdateFixture.h"

namespace velmora::test {
namespace {

struct VerifyCase {
    std::string name;
    std::vector<GameFile>
        files;  // the accepted listing's files; none and no removals: nothing accepted
    std::vector<std::string> remove;
    std::function<void(UpdateFixture&)> onDisk;  // what the game folder holds besides the baseline
    std::string expected;
};

// Test listings show a row by its name.
void PrintTo(const VerifyCase& row, std::ostream* out) {
    *out << row.name;
}

class VerifyTable : public testing::TestWithParam<VerifyCase> {};

TEST_P(VerifyTable, ComparesTheFolderWithTheExpectedRelease) {
    const auto& c = GetParam();
    UpdateFixture fixture;
    std::optional<ProductionGameUpdater::Listing> accepted;
    if (!c.files.empty() || !c.remove.empty()) accepted = fixture.publish(2, c.files, c.remove);
    if (c.onDisk) c.onDisk(fixture);
    EXPECT_EQ(errorText([&] { fixture.updater().verify(accepted, fixture.pins()); }), c.expected);
}

const GameFile newEngine{"engine.exe", "engine of update 2", 0755};
const GameFile added{"data/new.bin", "added by update 2"};
const std::string weapon = "data/HyperText/Wea209.bmp";

void place(UpdateFixture& f, const GameFile& file) {
    f.put(file);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VerifyTable,
    testing::Values(
        VerifyCase{"BaselineIntact", {}, {}, nullptr, "(no error)"},
        VerifyCase{"BaselineByteChanged",
                   {},
                   {},
                   [](UpdateFixture& f) {
                       f.put({"data/Sound/theme.ogg", "original themE"});
                   },
                   "Installed game files do not match the trusted release."},
        VerifyCase{"BaselineFileMissing",
                   {},
                   {},
                   [](UpdateFixture& f) { std::filesystem::remove(f.game() / "map/world.dat"); },
                   "Installation file is missing."},
        VerifyCase{"NewEngineInstalled",
                   {newEngine},
                   {},
                   [](UpdateFixture& f) { place(f, newEngine); },
                   "(no error)"},
        VerifyCase{"NewEngineListedButOldOnDisk",
                   {newEngine},
                   {},
                   nullptr,
                   "Installed game files do not match the trusted release."},
        VerifyCase{"AddedFilePresent",
                   {added},
                   {},
                   [](UpdateFixture& f) { place(f, added); },
                   "(no error)"},
        VerifyCase{"AddedFileMissing", {added}, {}, nullptr, "Installation file is missing."},
        VerifyCase{"RemovedFileAbsent",
                   {},
                   {weapon},
                   [](UpdateFixture& f) { std::filesystem::remove(f.game() / weapon); },
                   "(no error)"},
        VerifyCase{
            "RemovedFilePresent", {}, {weapon}, nullptr, "Removed game file remains present."},
        VerifyCase{"RemovedPathIsAFolder",
                   {},
                   {weapon},
                   [](UpdateFixture& f) {
                       std::filesystem::remove(f.game() / weapon);
                       std::filesystem::create_directory(f.game() / weapon);
                   },
                   "Expected an installation file."},
        VerifyCase{"RemovalUnderMissingFolder", {}, {"data/Gone/old.bin"}, nullptr, "(no error)"},
        // The case test runs before any file is read, so a missing file does not hide it.
        VerifyCase{"FileEntryChangesCase",
                   {{"data/hypertext/wea209.bmp", "x"}},
                   {},
                   [](UpdateFixture& f) { std::filesystem::remove(f.game() / "map/world.dat"); },
                   "Changing update path case is unsupported."},
        VerifyCase{"RemovalChangesCase",
                   {},
                   {"data/hypertext/wea209.bmp"},
                   nullptr,
                   "Changing update path case is unsupported."},
        VerifyCase{"ExtraFileIgnored",
                   {},
                   {},
                   [](UpdateFixture& f) {
                       f.put({"data/unlisted.txt", "anything"});
                   },
                   "(no error)"},
        VerifyCase{"LinkInPlaceOfRemovedFile",
                   {},
                   {weapon},
                   [](UpdateFixture& f) {
                       std::filesystem::remove(f.game() / weapon);
                       std::filesystem::create_symlink(f.game() / "engine.exe", f.game() / weapon);
                   },
                   "Unexpected installation path ownership or type."}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velmora::test

namespace velmora::test {
namespace {

// Sorted, the pinned paths are data/Config/config.pk, data/HyperText/Wea209.bmp,
// data/Sound/theme.ogg, engine.exe, map/world.dat: whichever threads finish first, the failure of
// the earliest of them is the one reported.
TEST(VerifyManyFailuresTest, ReportsTheFailureOfTheFirstPathInSortedOrder) {
    const std::string missing = "Installation file is missing.";
    const std::string changed = "Installed game files do not match the trusted release.";
    const struct {
        std::string name;
        std::vector<std::string> removed;
        std::vector<std::string> edited;
        std::string message;
    } cases[] = {
        {"a missing file before changed ones",
         {"data/HyperText/Wea209.bmp"},
         {"engine.exe", "map/world.dat"},
         missing},
        {"a changed file before missing ones",
         {"engine.exe", "map/world.dat"},
         {"data/Config/config.pk"},
         changed},
        {"the last path alone", {}, {"map/world.dat"}, changed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateFixture fixture;
        for (const auto& path : c.removed) std::filesystem::remove(fixture.game() / path);
        for (const auto& path : c.edited) writeFile(fixture.game() / path, "edited");
        for (int round = 0; round < 10; ++round) {
            EXPECT_EQ(errorText([&] { fixture.updater().verify(std::nullopt, fixture.pins()); }),
                      c.message);
        }
    }
}

}  // namespace
}  // namespace velmora::test

namespace velmora::test {
namespace {

// A check tells the size of what it reads before it begins, then what it has read, on the thread
// that asked for it, until it has read it all.
TEST(VerificationProgress, TellsTheSizeOfTheFilesThenWhatWasReadOfThemOnTheCallingThread) {
    UpdateFixture fixture;
    std::int64_t total = 0;
    for (const auto& file : UpdateFixture::baselineFiles()) {
        total += static_cast<std::int64_t>(file.content.size());
    }
    std::vector<std::int64_t> started;
    std::int64_t checked = 0;
    int finished = 0;
    bool elsewhere = false;
    const auto thread = std::this_thread::get_id();
    const auto here = [&] { elsewhere = elsewhere || std::this_thread::get_id() != thread; };
    fixture.updater().observeChecks({
        .started =
            [&](std::int64_t bytes) {
                here();
                started.push_back(bytes);
            },
        .checked =
            [&](std::int64_t bytes) {
                here();
                checked += bytes;
            },
        .finished =
            [&] {
                here();
                ++finished;
            },
    });
    fixture.updater().verify(std::nullopt, fixture.pins());
    EXPECT_EQ(started, std::vector<std::int64_t>{total});
    EXPECT_EQ(checked, total);
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(elsewhere);
}

}  // namespace
}  // namespace velmora::test
