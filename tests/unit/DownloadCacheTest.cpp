// The download cache keeps only what the listing being installed delivers. What it cannot judge,
// a link, a pipe, a socket, a folder or another user's entry under a name no listing delivers, is
// left and told by name; none of it fails an update. Finished downloads take their names together,
// each flushed before its name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "files/FileError.h"
#include "tests/support/DiskRecorder.h"
#include "tests/support/HostileEntries.h"
#include "tests/support/TempDir.h"
#include "updater/DownloadCache.h"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;

// Checks the cache from outside: each test builds one over a fresh temporary root, plants files
// straight into its folder, and judges an operation by what is left on disk, what is told or what
// the disk recorder saw. Pruning goes by name and kind, not content: "abc" filed under 64 a's
// survives because the listing names that digest, while a regular file under 64 b's goes. A lookup
// also weighs the entry itself, and admission turns partial names into final ones, so the partial
// files must be there before it is called.
TEST(DownloadCache, PruneDropsWhatTheListingDoesNotDeliverAndTellsWhatItCannotJudge) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root to give entries to uid 65534";
    TempDir root;
    TempDir elsewhere;
    const DownloadCache cache(Folder::open(root.path()));
    const fs::path folder = root / "cache";
    const UpdateRow delivered{"data/a.bin", 3, std::string(64, 'a')};
    UpdateListing listing;
    listing.files = {delivered};
    writeFile(folder / delivered.sha256, "abc", 0644);
    writeFile(folder / DownloadCache::partialName(delivered.sha256), "ab", 0644);
    writeFile(folder / std::string(64, 'b'), "of a listing given up", 0644);
    std::vector<std::string> strays;
    for (Hostile kind : hostileKinds) {
        strays.push_back(std::string("stray-") + std::to_string(strays.size()));
        writeFile(folder / strays.back(), "x", 0600);
        makeHostile(kind, folder / strays.back(), elsewhere.path());
    }

    std::vector<std::string> told;
    EXPECT_EQ(errorText([&] {
                  cache.prune(listing, [&](const std::string& line) { told.push_back(line); });
              }),
              "(no error)");

    EXPECT_TRUE(fs::exists(folder / delivered.sha256));
    EXPECT_TRUE(fs::exists(folder / DownloadCache::partialName(delivered.sha256)));
    EXPECT_FALSE(fs::exists(folder / std::string(64, 'b')));
    ASSERT_EQ(told.size(), strays.size());
    for (std::size_t i = 0; i < strays.size(); ++i) {
        SCOPED_TRACE(nameOf(hostileKinds[i]));
        // symlink_status looks at the entry itself, so a stray link counts as left even if its
        // target is gone.
        EXPECT_TRUE(fs::exists(fs::symlink_status(folder / strays[i])));
        // The order is free, but with as many lines as strays and a distinct line found for each,
        // no stray is told twice and the dropped file is not told at all.
        EXPECT_NE(std::find(told.begin(), told.end(),
                            "production_update_cache_skipped path=\"" +
                                (folder / strays[i]).string() + "\""),
                  told.end());
    }
}

// Size and digest fit the bytes "abc", so the first lookup succeeds; the second differs by the
// hard link alone. The refusal takes away the cache's own name, while the other must still read
// "abc", which rules out truncating or overwriting the shared file.
TEST(DownloadCache, AnEntryWithASecondNameIsNeverTrusted) {
    TempDir root;
    TempDir elsewhere;
    const DownloadCache cache(Folder::open(root.path()));
    const UpdateRow row{"data/a.bin", 3,
                        "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"};
    writeFile(root / "cache" / row.sha256, "abc", 0644);
    EXPECT_TRUE(cache.entry(row));
    // A hard link cannot cross filesystems, so both temporary folders must lie on the same one.
    ASSERT_EQ(::link((root / "cache" / row.sha256).c_str(), (elsewhere / "abc").c_str()), 0);
    EXPECT_FALSE(cache.entry(row));
    EXPECT_FALSE(fs::exists(root / "cache" / row.sha256));
    EXPECT_EQ(readFile(elsewhere / "abc"), "abc");
}

TEST(DownloadCache, FinishedDownloadsAreFlushedBeforeTheirNamesAndTheFolderSyncedOnceForAll) {
    using Kind = DiskOperation::Kind;
    TempDir root;
    const DownloadCache cache(Folder::open(root.path()));
    const std::vector<std::string> digests{std::string(64, 'a'), std::string(64, 'b')};
    for (const auto& digest : digests) {
        // The bytes, "aaa" and "bbb", do not hash to the names they get: admit does not compare
        // content with name.
        writeFile(root / "cache" / DownloadCache::partialName(digest), digest.substr(0, 3), 0600);
    }
    std::vector<DiskOperation> operations;
    {
        DiskRecorder recorder(root.path());
        const auto entries = cache.admit(digests);
        ASSERT_EQ(entries.size(), 2u);
        for (std::size_t index = 0; index < 2; ++index) {
            EXPECT_EQ(entries[index].location(), root / "cache" / digests[index]);
        }
        operations = recorder.operations();
    }
    std::vector<std::pair<Kind, std::string>> seen;
    for (const auto& operation : operations) {
        seen.emplace_back(operation.kind,
                          operation.kind == Kind::rename ? operation.to : operation.path);
    }
    const auto inCache = [](const std::string& name) { return "cache/" + name; };
    // A rename before its file's flush could leave, after a crash, a final name over missing
    // bytes. The folder's sync comes last because it makes both renames durable at once: five
    // operations for two files, not six.
    const std::vector<std::pair<Kind, std::string>> expected{
        {Kind::syncFile, inCache(DownloadCache::partialName(digests[0]))},
        {Kind::rename, inCache(digests[0])},
        {Kind::syncFile, inCache(DownloadCache::partialName(digests[1]))},
        {Kind::rename, inCache(digests[1])},
        {Kind::syncFolder, "cache"},
    };
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(readFile(root / "cache" / digests[1]), "bbb");

    // A download that never finished is no entry.
    try {
        cache.admit({std::string(64, 'c')});
        ADD_FAILURE() << "an unfinished download was admitted";
    } catch (const FileError& failure) {
        EXPECT_EQ(failure.cause().step, FileStep::missingFile);
        EXPECT_EQ(failure.cause().path,
                  root / "cache" / DownloadCache::partialName(std::string(64, 'c')));
    }
}

}  // namespace
}  // namespace velmora::test
