// The publisher's summary and removal guard on the sandbox's own releases: version 2 as the demo
// and the end-to-end scenarios publish it, and a version 3 made from it here.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>

#include "tests/support/Command.h"
#include "tests/support/FolderContents.h"
#include "tests/support/TempDir.h"
#include "updater/ChunkIndex.h"
#include "updater/CompressedCopy.h"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Holds release-v1, pins.json and the keys. It must lie directly inside the build folder, because
// SetUp hands its parent to the script as VELMORA_BUILD_DIR.
const fs::path fixture = VELMORA_SANDBOX_DIR;

// The size is made signed so that sums and differences of sizes, such as the bytes saved by
// compression, stay in one signed type. A missing file throws and so fails the test.
std::int64_t sizeOf(const fs::path& file) {
    return static_cast<std::int64_t>(fs::file_size(file));
}

// One entry of the added, changed and removed lists. It is a JSON object, so a call in braces,
// {item(...)}, becomes a list of one entry rather than a key and its value.
json item(const std::string& path, std::int64_t bytes) {
    return {{"path", path}, {"bytes", bytes}};
}
// Small files all: a client fetches them whole.
json download(std::int64_t files, std::int64_t bytes) {
    // The byte count stands twice: with nothing built from held data, the download with deltas
    // costs as much as the one without.
    return {{"files", files},
            {"bytes", bytes},
            {"with_deltas", {{"bytes", bytes}, {"built_from_held", 0}, {"counted_whole", 0}}}};
}

// Commas go in from the right, so an insertion never shifts the places still to come: 1048576
// becomes 1048,576 and then 1,048,576. The number must not be negative, as its sign would count as
// a digit.
std::string withSeparators(std::int64_t number) {
    std::string digits = std::to_string(number);
    // The position is signed because a number of one or two digits starts below zero: 18 starts at
    // -1 and gets no comma. Stopping at zero keeps 999 from becoming ,999.
    for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) {
        digits.insert(static_cast<std::size_t>(at), 1, ',');
    }
    return digits;
}

// The text with the spaces that align its columns taken out: one space between words.
std::string withSingleSpaces(const std::string& text) {
    // The captured character before the spaces may be neither a space nor a line break, so the two
    // spaces that indent a line survive and the expected text must contain them.
    return std::regex_replace(text, std::regex("([^ \n])  +"), "$1 ");
}

// Every test builds its own version 2 in its own folder, so it may delete files from that release.
// The fixture folder is shared and is only read here.
class PublishSandboxTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // After the -c text, bash takes "make-release" as $0, so the three paths arrive as $1 to
        // $3. The variable is exported before lib.sh is sourced, so that the library can already
        // read it.
        const auto made =
            runCommand({"/bin/bash", "-c",
                        "export VELMORA_BUILD_DIR=\"$1\"; . \"$2/sandbox/lib.sh\"; "
                        "sandbox_make_release_v2 \"$3\"",
                        "make-release", fixture.parent_path(), VELMORA_SOURCE_DIR, v2()});
        // A fatal failure here keeps the test body from running on a release that was not made.
        ASSERT_EQ(made.status, 0) << made.err;
    }
    fs::path v2() const { return dir / "release-v2"; }
    fs::path out() const { return dir / "published"; }
    std::string channel() const { return (out() / "updates/production-v1").string(); }

    // Returns the result unchecked, since some tests expect a refusal. Successive calls share one
    // output folder, which is how version 3 finds version 2 as its previous listing.
    CommandResult publish(const fs::path& release, int version,
                          std::vector<std::string> options = {}) const {
        std::vector<std::string> arguments = {VELMORA_PUBLISH, "publish",
                                              "--key",         fixture / "keys/update-key.pem",
                                              "--baseline",    fixture / "pins.json",
                                              "--release",     release,
                                              "--version",     std::to_string(version),
                                              "--out",         out()};
        arguments.insert(arguments.end(), options.begin(), options.end());
        return runCommand(arguments);
    }

    // Parsed once per process and shared by the tests. Its keys iterate in sorted order, so the
    // first match in a loop over it is the same on each run.
    const json& pins() const {
        static const json all = json::parse(readFile(fixture / "pins.json"));
        return all;
    }

    TempDir dir;
};

TEST_F(PublishSandboxTest, TheSummaryOfVersion2And3GivesWhatEachClientChangesAndDownloads) {
    const std::int64_t config2 = sizeOf(v2() / "data/Config/config.pk");
    const std::int64_t wea245 = sizeOf(v2() / "data/HyperText/Wea245.bmp");
    const std::int64_t wea244 = sizeOf(fixture / "release-v1/data/HyperText/Wea244.bmp");
    // Both differences matter later: unequal sizes make a mix-up of old and new files show in the
    // totals.
    ASSERT_EQ(config2, sizeOf(fixture / "release-v1/data/Config/config.pk") + 18);
    ASSERT_EQ(wea245, wea244 + 2);

    // Every other file of the release is kept for repair, each of a mebibyte or more with its
    // index.
    std::int64_t kept = 0;
    std::int64_t keptBytes = 0;
    std::int64_t indexes = 0;
    std::int64_t indexBytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(v2())) {
        if (!entry.is_regular_file()) continue;
        const auto path = entry.path().lexically_relative(v2()).generic_string();
        const Bytes data = toBytes(readFile(entry.path()));
        // These two are what version 2 adds and changes, so the summary counts them as new files,
        // not as kept ones.
        if (path != "data/Config/config.pk" && path != "data/HyperText/Wea245.bmp") {
            ++kept;
            keptBytes += static_cast<std::int64_t>(data.size());
        }
        // Outside the condition above, so a new file this large would count too. Exactly 1,048,576
        // bytes is enough.
        if (data.size() >= 1'048'576) {
            ++indexes;
            indexBytes += ChunkIndex::encodedBytes(chunksOf(data).size());
        }
    }
    const auto second = publish(v2(), 2);
    ASSERT_EQ(second.status, 0) << second.err;
    // The files that compress by a tenth got copies that decode to them.
    std::int64_t copies = 0;
    std::int64_t copyBytes = 0;
    std::int64_t saved = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(channel()) / "files")) {
        const std::string name = entry.path().filename().string();
        if (!name.ends_with(".zst")) continue;
        // The first 64 characters of a copy's name are the name of the uncompressed file beside
        // it.
        const auto content = toBytes(readFile(entry.path().parent_path() / name.substr(0, 64)));
        Bytes decoded;
        // The decoder is told the expected size and hands over its output in pieces. The
        // comparison has to wait for finish().
        CopyDecoder decoder(static_cast<std::int64_t>(content.size()), [&](auto piece) {
            decoded.insert(decoded.end(), piece.begin(), piece.end());
        });
        decoder.update(toBytes(readFile(entry.path())));
        decoder.finish();
        EXPECT_EQ(decoded, content) << name;
        ++copies;
        copyBytes += sizeOf(entry.path());
        saved += static_cast<std::int64_t>(content.size()) - sizeOf(entry.path());
    }
    // Without at least one copy the loop above would have checked nothing.
    ASSERT_GT(copies, 0);
    const std::string both = withSeparators(config2 + wea245) + " bytes";
    EXPECT_EQ(withSingleSpaces(second.out),
              "Published version 2 in " + channel() + ": mac.json, 2 new files under files/ (" +
                  both + "), " + std::to_string(indexes) + " chunk indexes (" +
                  withSeparators(indexBytes) + " bytes), " + std::to_string(copies) +
                  (copies == 1 ? " compressed copy (" : " compressed copies (") +
                  withSeparators(copyBytes) + " bytes, saving " + withSeparators(saved) +
                  " bytes) and " + std::to_string(kept) + " files kept for repair (" +
                  withSeparators(keptBytes) +
                  " bytes).\n"
                  "The listing: 2 files and 1 removal, over the baseline's 88 files.\n"
                  "For a client at the baseline:\n"
                  "  added data/HyperText/Wea245.bmp " +
                  withSeparators(wea245) +
                  " bytes\n"
                  "  changed data/Config/config.pk " +
                  withSeparators(config2) +
                  " bytes\n"
                  "  removed data/HyperText/Wea244.bmp\n"
                  "  download " +
                  both +
                  " in 2 files\n"
                  "New since the previous listing: all of the above; none was published before, so "
                  "a client "
                  "at the previous version is at the baseline.\n");

    // Version 3: config.pk changed again, Wea244.bmp back as the baseline has it, the first item
    // file gone, Wea245.bmp kept.
    const fs::path v3 = dir / "release-v3";
    fs::copy(v2(), v3, fs::copy_options::recursive);
    writeFile(v3 / "data/Config/config.pk",
              readFile(v2() / "data/Config/config.pk") + "sandbox update v3\n");
    // Works because version 2 lacks this file: copy_file without options fails on an existing
    // target.
    fs::copy_file(fixture / "release-v1/data/HyperText/Wea244.bmp",
                  v3 / "data/HyperText/Wea244.bmp");
    std::string goneFile;
    for (const auto& [path, digest] : pins().items()) {
        if (path.starts_with("data/Item/")) {
            goneFile = path;
            break;
        }
    }
    // An empty name would make the next line's path the release folder itself.
    ASSERT_FALSE(goneFile.empty());
    fs::remove(v3 / goneFile);
    // The line appended above is 18 bytes long, like the one that version 2 added.
    const std::int64_t config3 = config2 + 18;
    // Its copy kept for repair tells its size.
    const json gone = item(goneFile, sizeOf(fixture / "release-v1" / goneFile));

    const auto third = publish(v3, 3, {"--json"});
    ASSERT_EQ(third.status, 0) << third.err;
    const json summary = json::parse(third.out);
    EXPECT_EQ(summary["version"], 3);
    // Three files although a baseline client needs two: Wea244.bmp is listed again for clients
    // that lost it with version 2.
    EXPECT_EQ(summary["listing"], (json{{"files", 3}, {"removals", 1}}));
    // A baseline client still holds Wea244.bmp, so it fetches config.pk and Wea245.bmp.
    EXPECT_EQ(summary["baseline"], (json{{"files", 88},
                                         {"added", {item("data/HyperText/Wea245.bmp", wea245)}},
                                         {"changed", {item("data/Config/config.pk", config3)}},
                                         {"removed", {gone}},
                                         {"download", download(2, config3 + wea245)}}));
    // A client at version 2 has Wea245.bmp but not Wea244.bmp, so the two swap places.
    EXPECT_EQ(summary["previous"], (json{{"version", 2},
                                         {"added", {item("data/HyperText/Wea244.bmp", wea244)}},
                                         {"changed", {item("data/Config/config.pk", config3)}},
                                         {"removed", {gone}},
                                         {"download", download(2, config3 + wea244)}}));
    // Wea245.bmp was stored with version 2, so the new files are config.pk and Wea244.bmp.
    EXPECT_EQ(summary["writes"], (json{{"files", 2}, {"bytes", config3 + wea244}}));
    const auto verified =
        runCommand({VELMORA_PUBLISH, "verify", "--key", fixture / "keys/update-key.hex", out()});
    EXPECT_EQ(verified.status, 0) << verified.err;
}

// The sandbox's baseline has 88 files: 22 may go, the 23rd needs --allow-removals.
TEST_F(PublishSandboxTest, TheRemovalGuardHoldsAtAQuarterOfThe88Files) {
    std::vector<std::string> removable;
    for (const auto& [path, digest] : pins().items()) {
        // Wea244.bmp is not in version 2, so it cannot be picked here and counted twice.
        if (fs::exists(v2() / path) && path != "engine.exe" && path != "data/Config/config.pk")
            removable.push_back(path);
    }
    // Indexes 0 to 20 go first, then index 21 crosses the limit.
    ASSERT_GE(removable.size(), 22u);
    // Version 2 already removes Wea244.bmp: 21 more make a quarter.
    for (std::size_t i = 0; i < 21; ++i) fs::remove(v2() / removable[i]);
    // A dry run publishes nothing, so the later runs can use version 2 again and still meet an
    // empty channel.
    const auto quarter = publish(v2(), 2, {"--dry-run", "--json"});
    ASSERT_EQ(quarter.status, 0) << quarter.err;
    // 21 deleted here plus Wea244.bmp: 22 times 4 is 88, exactly a quarter.
    EXPECT_EQ(json::parse(quarter.out)["baseline"]["removed"].size(), 22u);

    fs::remove(v2() / removable[21]);
    const auto past = publish(v2(), 2, {"--dry-run"});
    EXPECT_EQ(past.status, 1);
    // Start and end are checked apart because the folder counts between them depend on which files
    // were picked. With nothing published yet, no kept copy tells a size, hence 23 of unknown
    // size.
    EXPECT_TRUE(past.err.starts_with(
        "velmora-publish: this release removes 23 of the 88 files that a client at the baseline "
        "holds (23 of unknown size), more than a release may remove unasked (a quarter of them, at "
        "most 64): "))
        << past.err;
    EXPECT_TRUE(past.err.ends_with(". If that is meant, publish with --allow-removals 23.\n"))
        << past.err;
    EXPECT_EQ(past.out, "");

    // The same release passes once the exact number is named. This is the first run of the test
    // without --dry-run, so the files found below come from it.
    const auto allowed = publish(v2(), 2, {"--allow-removals", "23"});
    EXPECT_EQ(allowed.status, 0) << allowed.err;
    EXPECT_FALSE(folderContents(out()).empty());
}

}  // namespace
}  // namespace velmora::test
