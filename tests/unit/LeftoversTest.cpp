// Staging files of interrupted atomic writes are removed before verification: only regular files
// of ours with exactly the staging name, anywhere in the game folder or the updater's folder, and
// nothing reached through a link.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/UpdateFixture.h"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;
using Updater = ProductionGameUpdater;

const std::string staging = ".orn-update-0C3F1A2B-9D8E-4F70-A1B2-C3D4E5F60718";

TEST(StagingName, OnlyTheAtomicWritesOwnShape) {
    const std::vector<std::pair<std::string, bool>> table = {
        {staging, true},
        {".orn-update-00000000-0000-4000-8000-000000000000", true},
        {".orn-update-FFFFFFFF-FFFF-4FFF-BFFF-FFFFFFFFFFFF", true},
        {".orn-update-0c3f1a2b-9d8e-4f70-a1b2-c3d4e5f60718", false},  // lower case
        {".orn-update-0C3F1A2B-9D8E-3F70-A1B2-C3D4E5F60718", false},  // not version 4
        {".orn-update-0C3F1A2B-9D8E-4F70-C1B2-C3D4E5F60718", false},  // not the variant
        {".orn-update-0C3F1A2B-9D8E-4F70-A1B2-C3D4E5F6071", false},   // one digit short
        {staging + "8", false},
        {staging + ".bak", false},
        {"x" + staging, false},
        {".orn-update-0C3F1A2B+9D8E-4F70-A1B2-C3D4E5F60718", false},
        {".orn-update-", false},
        {"engine.exe", false},
    };
    for (const auto& [name, expected] : table)
        EXPECT_EQ(Updater::isStagingName(name), expected) << name;
}

TEST(RemoveLeftovers, RemovesOurStagingFilesAndNothingElse) {
    UpdateFixture fixture;
    const auto& updater = fixture.updater();
    const fs::path root = updater.root();
    const fs::path outside = fixture.state() / "outside";
    fs::create_directories(outside);
    writeFile(outside / staging, "not below the tree");

    const std::vector<fs::path> removed = {
        fixture.game() / staging,
        fixture.game() / "data/HyperText" / staging,
        root / staging,
        root / "transaction" / staging,
    };
    for (const auto& path : removed) writeFile(path, "interrupted write");
    const fs::path foreign =
        fixture.game() / "data" / ".orn-update-00000000-0000-4000-8000-000000000000";
    writeFile(foreign, "another user's");
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    const std::vector<fs::path> kept = {
        foreign,
        fixture.game() / (staging + ".bak"),
        root / "transaction/new-0",
    };
    writeFile(kept[1], "ours, but not a staging name");
    writeFile(kept[2], "journal");
    fs::create_directories(fixture.game() / "data" /
                           (".orn-update-11111111-1111-4111-9111-111111111111"));
    fs::create_symlink(outside / staging,
                       fixture.game() / ".orn-update-22222222-2222-4222-A222-222222222222");
    fs::create_directory_symlink(outside, fixture.game() / "data/linked");

    std::size_t unlinks = 0;
    {
        ScopedObserver count([&](std::string_view point) { unlinks += point == "unlink"; });
        updater.removeLeftovers();
    }

    for (const auto& path : removed) EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
    for (const auto& path : kept) EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << path;
    EXPECT_TRUE(
        fs::is_directory(fixture.game() / "data/.orn-update-11111111-1111-4111-9111-111111111111"));
    EXPECT_TRUE(
        fs::is_symlink(fixture.game() / ".orn-update-22222222-2222-4222-A222-222222222222"));
    EXPECT_EQ(readFile(outside / staging), "not below the tree");
    EXPECT_EQ(unlinks, removed.size());
}

}  // namespace
}  // namespace velmora::test
