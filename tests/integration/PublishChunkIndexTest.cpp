// The chunk indexes that the publisher writes beside large files, and verify's check of them.
#include <gtest/gtest.h>

#include <functional>

#include "tests/support/FolderContents.h"
#include "tests/support/PatchedData.h"
#include "tests/support/ReleaseWorkshop.h"
#include "tests/support/TempDir.h"
#include "updater/ChunkIndex.h"
#include "updater/FinerChunks.h"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;
using Updater = ProductionGameUpdater;

// The digest of a file's content is also its name under files/, so the tests can find any stored
// file from its text alone.
std::string sha(const std::string& text) {
    return Updater::sha(toBytes(text));
}

// GoogleTest builds a new fixture for each test, so each starts with its own temporary folder and
// nothing published. The tests publish through the workshop, then read or damage the stored files
// directly and compare the tool's exit status and exact text.
class PublishChunkIndexTest : public ::testing::Test {
  protected:
    fs::path files() const { return workshop.out() / "updates/production-v1/files"; }
    // The index is named after the digest of the content, not after the path in the release, so a
    // changed file gets an index under another name.
    fs::path indexOf(const std::string& content) const {
        return files() / ChunkIndex::fileName(sha(content));
    }

    // Must stay declared before the workshop, which takes its path while being constructed and is
    // destroyed first.
    TempDir dir;
    ReleaseWorkshop workshop{dir.path(), VELMORA_PUBLISH};
    // One mebibyte is the smallest file with an index.
    const std::string large = std::string(asText(randomBytes(3 * 1'048'576 + 7, 31)));
    const std::string smallest = std::string(asText(randomBytes(1'048'576, 32)));
    // One byte short of the limit, so that together with the file of exactly 1,048,576 bytes it
    // pins the boundary from both sides.
    const std::string under = std::string(asText(randomBytes(1'048'575, 33)));
    const ReleaseChanges release = {{"data/large.pak", large},
                                    {"data/smallest.pak", smallest},
                                    {"data/under.pak", under},
                                    {"data/Config/config.pk", "config v2"}};
};

TEST_F(PublishChunkIndexTest, EveryFileOfAMebibyteOrMoreGetsTheIndexOfItsChunks) {
    // The dry run has to come before the first real publish: its plan is compared with what that
    // publish writes, and the output folder must still be absent afterwards.
    const auto dry = workshop.publish(2, release, {"--dry-run", "--json"});
    ASSERT_EQ(dry.status, 0) << dry.err;
    EXPECT_FALSE(fs::exists(workshop.out()));
    const auto dryText = workshop.publish(2, release, {"--dry-run"});
    // The file bytes are 3,145,735 + 1,048,576 + 1,048,575 + 9 = 5,242,895. An index takes 56
    // bytes plus 44 for each chunk, so 3,104 bytes are two headers and 68 chunks: 112 + 2,992.
    EXPECT_NE(dryText.out.find(": mac.json, 4 new files under files/ (5,242,895 bytes), 2 chunk "
                               "indexes (3,104 bytes) and "
                               "3 files kept for repair (27 bytes).\n"),
              std::string::npos)
        << dryText.out;
    const auto done = workshop.publish(2, release, {"--json"});
    ASSERT_EQ(done.status, 0) << done.err;

    std::int64_t indexBytes = 0;
    for (const auto* content : {&large, &smallest}) {
        const Bytes data = toBytes(*content);
        const Bytes stored = toBytes(readFile(indexOf(*content)));
        // Reading with the size and digest of the real content checks that the index belongs to
        // this file; the chunks are then compared with a list computed afresh from the same bytes.
        const auto index =
            readChunkIndex(stored, static_cast<std::int64_t>(data.size()), Updater::sha(data));
        EXPECT_EQ(index.chunks, chunksOf(data));
        indexBytes += static_cast<std::int64_t>(stored.size());
    }
    EXPECT_FALSE(fs::exists(indexOf(under)));
    EXPECT_FALSE(fs::exists(indexOf("config v2")));

    auto planned = nlohmann::json::parse(dry.out);
    auto written = nlohmann::json::parse(done.out);
    // The expected bytes are the sizes of the two chunk indexes as found on disk. The finer
    // indexes stored beside them are not part of this sum.
    EXPECT_EQ(written["indexes"], (nlohmann::json{{"files", 2}, {"bytes", indexBytes}}));
    EXPECT_EQ(planned["indexes"], written["indexes"]);
    EXPECT_EQ(written["writes"]["files"], 4);
    const auto text = workshop.publish(2, release, {"--dry-run"});
    // With everything stored, the summary drops the clauses about indexes and files kept for
    // repair, so the text runs straight from the file count to the full stop.
    EXPECT_NE(text.out.find(": mac.json and 0 new files under files/ (0 bytes).\n"),
              std::string::npos)
        << text.out;
    EXPECT_EQ(workshop.verify().status, 0);

    // Publishing again finds everything in place; an index that went missing is written alone.
    const auto again = workshop.publish(2, release);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find(": mac.json and 0 new files under files/ (0 bytes).\n"),
              std::string::npos)
        << again.out;
    // The size is taken before the removal, as the report of the next publish is compared with it.
    const auto largeIndexBytes = static_cast<std::int64_t>(fs::file_size(indexOf(large)));
    fs::remove(indexOf(large));
    const auto repaired = workshop.publish(2, release, {"--json"});
    ASSERT_EQ(repaired.status, 0) << repaired.err;
    EXPECT_EQ(nlohmann::json::parse(repaired.out)["writes"],
              (nlohmann::json{{"files", 0}, {"bytes", 0}}));
    // Only the index that was missing is counted; the one still in place adds neither to the files
    // nor to the bytes.
    EXPECT_EQ(nlohmann::json::parse(repaired.out)["indexes"],
              (nlohmann::json{{"files", 1}, {"bytes", largeIndexBytes}}));
    EXPECT_EQ(workshop.verify().status, 0);
}

TEST_F(PublishChunkIndexTest, VerifyNamesEveryIndexThatIsMissingOrWrong) {
    ASSERT_EQ(workshop.publish(2, release).status, 0);
    const fs::path index = indexOf(large);
    const std::string good = readFile(index);
    const fs::path finer = files() / FinerIndex::fileName(sha(large));
    const std::string goodFiner = readFile(finer);
    const std::string where = "velmora-publish: " + index.string() + " (data/large.pak) ";
    // The count of one holds for each row below because a row damages only the large file's index
    // or its finer index, and both count as the same index.
    const std::string ending = "velmora-publish: 1 of the 2 chunk indexes under " +
                               files().string() +
                               " is missing or wrong; publish the release into this folder again\n";
    // Appending this many bytes to an index that already has content is certain to pass the limit,
    // whatever the index's own size.
    const auto limit =
        static_cast<std::size_t>(ChunkIndex::sizeLimit(static_cast<std::int64_t>(large.size())));
    // The actions capture the paths and good copies by reference and run only in the loop below,
    // while those locals still exist. Each problem is the exact text between the path and the line
    // end.
    const struct {
        const char* name;
        std::function<void()> damage;
        std::string problem;
    } damages[] = {
        {"missing", [&] { fs::remove(index); }, "is missing"},
        {"a folder",
         [&] {
             fs::remove(index);
             fs::create_directory(index);
         },
         "is not a regular file"},
        {"a chunk digest changed",
         [&] {
             std::string text = good;
             // One flipped bit leaves the length right, so the index still reads as well formed
             // and the complaint is about its chunks, not a refusal by launchers.
             text[ChunkIndex::headerBytes + 12] ^= 1;
             writeFile(index, text);
         },
         "does not list the chunks of its file"},
        {"a trailing byte", [&] { writeFile(index, good + "x"); },
         "is refused as launchers would refuse it: it holds " + std::to_string(good.size() + 1) +
             " bytes, where " + std::to_string((good.size() - 56) / 44) + " chunks take exactly " +
             std::to_string(good.size())},
        {"over the bound", [&] { writeFile(index, good + std::string(limit, 'x')); },
         "is refused as launchers would refuse it: it holds more than the " +
             std::to_string(limit) + " bytes allowed for a file of " +
             std::to_string(large.size()) + " bytes"},
        {"another file's",
         [&] { fs::copy_file(indexOf(smallest), index, fs::copy_options::overwrite_existing); },
         "is refused as launchers would refuse it: it describes a file of 1048576 bytes, not the "
         "listed " +
             std::to_string(large.size())},
        // The finer index beside it is part of it.
        {"without its finer index", [&] { fs::remove(finer); },
         "has no finer index beside it: is missing"},
        {"a finer digest changed",
         [&] {
             std::string text = goodFiner;
             text[FinerIndex::headerBytes + 2] ^= 1;
             writeFile(finer, text);
         },
         "has a finer index that does not list the finer chunks of its file"},
    };
    for (const auto& d : damages) {
        SCOPED_TRACE(d.name);
        // An earlier row may have left a folder here, or nothing; this clears both, where writing
        // over a folder would fail. The finer index is only ever removed or altered as a file, so
        // rewriting it is enough.
        fs::remove_all(index);
        writeFile(index, good);
        writeFile(finer, goodFiner);
        d.damage();
        const auto result = workshop.verify();
        EXPECT_EQ(result.status, 1);
        // Comparing the whole error text also proves that one damage is reported once, with no
        // follow-up complaint about the finer index.
        EXPECT_EQ(result.err, where + d.problem + "\n" + ending);
        EXPECT_EQ(result.out, "");
    }

    // A broken file is named alone: its index is rewritten with it.
    fs::remove_all(index);
    // The finer index still carries the flipped bit of the last row. Verify must not mention it,
    // since the large file itself is about to go missing.
    writeFile(index, good);
    fs::remove(files() / sha(large));
    fs::remove(indexOf(smallest));
    EXPECT_EQ(workshop.verify().err,
              "velmora-publish: " + (files() / sha(large)).string() +
                  " (data/large.pak) is missing\n"
                  "velmora-publish: " +
                  indexOf(smallest).string() +
                  " (data/smallest.pak) is missing\n"
                  "velmora-publish: 1 of the 7 stored files cannot be served from " +
                  files().string() + ", and 1 of the 2 chunk indexes under " + files().string() +
                  " is missing or wrong; publish the release into this folder again\n");
    // Publishing the same release again restores the large file, both indexes and the altered
    // finer index; the index comes back byte for byte.
    ASSERT_EQ(workshop.publish(2, release).status, 0);
    EXPECT_EQ(readFile(index), good);
    EXPECT_EQ(workshop.verify().status, 0);
}

// An index that cannot be written fails the run, which takes back the files it stored before.
TEST_F(PublishChunkIndexTest, AFailedIndexWriteLeavesTheOutputFolderAsItWas) {
    // A small first release gives the output folder content that the failed run could disturb.
    ASSERT_EQ(workshop.publish(2, {{"data/Config/config.pk", "config v2"}}).status, 0);
    // A folder where the index would be put in place.
    fs::create_directory(indexOf(large));
    // Taken after the blocking folder is made, so that folder is part of what must remain.
    const auto before = folderContents(workshop.out());
    const auto refused = workshop.publish(3, release);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "velmora-publish: cannot write " + indexOf(large).string() +
                               ": Is a directory; nothing was published\n");
    EXPECT_EQ(folderContents(workshop.out()), before);
}

}  // namespace
}  // namespace velmora::test
