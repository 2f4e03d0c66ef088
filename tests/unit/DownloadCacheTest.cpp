// The download cache keeps only what the listing being installed delivers. What it cannot judge,
// a link, a pipe, a socket, a folder or another user's entry under a name no listing delivers, is
// left and told by name; none of it fails an update.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/HostileEntries.h"
#include "tests/support/TempDir.h"
#include "updater/DownloadCache.h"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;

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
        EXPECT_TRUE(fs::exists(fs::symlink_status(folder / strays[i])));
        EXPECT_NE(std::find(told.begin(), told.end(),
                            "production_update_cache_skipped path=\"" +
                                (folder / strays[i]).string() + "\""),
                  told.end());
    }
}

TEST(DownloadCache, AnEntryWithASecondNameIsNeverTrusted) {
    TempDir root;
    TempDir elsewhere;
    const DownloadCache cache(Folder::open(root.path()));
    const UpdateRow row{"data/a.bin", 3,
                        "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"};
    writeFile(root / "cache" / row.sha256, "abc", 0644);
    EXPECT_TRUE(cache.entry(row));
    ASSERT_EQ(::link((root / "cache" / row.sha256).c_str(), (elsewhere / "abc").c_str()), 0);
    EXPECT_FALSE(cache.entry(row));
    EXPECT_FALSE(fs::exists(root / "cache" / row.sha256));
    EXPECT_EQ(readFile(elsewhere / "abc"), "abc");
}

}  // namespace
}  // namespace velmora::test
