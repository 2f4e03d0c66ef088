// Staging files of interrupted atomic writes are removed where updates write, and nowhere else:
// the updater's folder, its journal and cache, and the folders of the paths its listings name.
// Only regular files of ours with exactly the staging name go, nothing is reached through a link,
// and no folder of the player's is ever listed, so that none can stop a launch.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <set>

#include "tests/support/UpdateFixture.h"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;
using Updater = ProductionGameUpdater;

// The third group starts with 4 and the fourth with A, with every hex letter in upper case, which
// is the shape the table below accepts. Several rows extend this one string, so changing it
// changes what they prove.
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

// An installation with update 2 accepted: it delivered engine.exe and a file in data/HyperText,
// so the game folder itself and data/HyperText are where updates write.
struct Accepted {
    Accepted() {
        fixture.install(fixture.publish(2, {{"engine.exe", "engine of update 2"},
                                            {"data/HyperText/Wea245.bmp", "new weapon"}}),
                        std::nullopt);
    }
    UpdateFixture fixture;
};

TEST(RemoveLeftovers, RemovesOurStagingFilesWhereUpdatesWriteAndNothingElse) {
    Accepted installed;
    UpdateFixture& fixture = installed.fixture;
    const fs::path root = fixture.updater().root();
    const fs::path outside = fixture.state() / "outside";
    writeFile(outside / staging, "not below the tree");

    const std::vector<fs::path> removed = {
        fixture.game() / staging, fixture.game() / "data/HyperText" / staging,
        root / staging,           root / "transaction" / staging,
        root / "cache" / staging,
    };
    for (const auto& path : removed) writeFile(path, "interrupted write");
    const fs::path foreign =
        fixture.game() / "data/HyperText/.orn-update-00000000-0000-4000-8000-000000000000";
    writeFile(foreign, "another user's");
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    const std::vector<fs::path> kept = {
        foreign,
        fixture.game() / (staging + ".bak"),
        root / "transaction/new-0",
        // Neither the baseline nor a listing names a path in this folder: no update writes there.
        fixture.game() / "data/Mods" / staging,
    };
    for (std::size_t i = 1; i < kept.size(); ++i) writeFile(kept[i], "ours, but not a leftover");
    const fs::path folderNamedSo =
        fixture.game() / "data/HyperText/.orn-update-11111111-1111-4111-9111-111111111111";
    fs::create_directories(folderNamedSo);
    const fs::path linkNamedSo =
        fixture.game() / ".orn-update-22222222-2222-4222-A222-222222222222";
    fs::create_symlink(outside / staging, linkNamedSo);

    std::size_t unlinks = 0;
    {
        ScopedObserver count([&](std::string_view point) { unlinks += point == "unlink"; });
        fixture.updater().removeLeftovers(fixture.pins());
    }

    for (const auto& path : removed) EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
    for (const auto& path : kept) EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << path;
    EXPECT_TRUE(fs::is_directory(folderNamedSo));
    EXPECT_TRUE(fs::is_symlink(linkNamedSo));
    EXPECT_EQ(readFile(outside / staging), "not below the tree");
    EXPECT_EQ(unlinks, removed.size());
}

// Every folder the file calls list, by its path, and every name a walk resolves beneath a folder.
class ReachRecorder {
  public:
    ReachRecorder() : scope_(recording()) {}

    bool reached(const std::string& part) const {
        const std::lock_guard guard(lock_);
        for (const auto& path : reached_) {
            if (path.find(part) != std::string::npos) return true;
        }
        return false;
    }

  private:
    static std::string pathOf(int fd) {
        std::error_code error;
        return fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error).string();
    }

    FileCalls recording() {
        FileCalls calls = fileCalls();
        calls.readFolder = [this, real = calls.readFolder](int folder,
                                                           std::vector<std::string>& names) {
            note(pathOf(folder));
            return real(folder, names);
        };
        calls.openat2 = [this, real = calls.openat2](int folder, const char* path,
                                                     const open_how* how) {
            note(pathOf(folder) + "/" + path);
            return real(folder, path, how);
        };
        calls.openat = [this, real = calls.openat](int folder, const char* path, int flags,
                                                   mode_t mode) {
            note(folder == AT_FDCWD ? path : pathOf(folder) + "/" + path);
            return real(folder, path, flags, mode);
        };
        return calls;
    }

    void note(std::string path) {
        const std::lock_guard guard(lock_);
        reached_.push_back(std::move(path));
    }

    mutable std::mutex lock_;
    std::vector<std::string> reached_;
    ScopedFileCalls scope_;
};

// A chain of `levels` folders below `top`, made one level at a time from the folder above, as no
// path to the deepest fits the system's limit.
void deepTree(const fs::path& top, int levels) {
    fs::create_directories(top);
    int folder = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    for (int level = 0; level < levels; ++level) {
        ASSERT_EQ(::mkdirat(folder, "d", 0700), 0) << level;
        const int next = ::openat(folder, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(folder);
        ASSERT_GE(next, 0) << level;
        folder = next;
    }
    ASSERT_EQ(::mknodat(folder, staging.c_str(), S_IFREG | 0600, 0), 0);
    ::close(folder);
}

// What a player keeps in the game folder, next to what the launcher looks after; no row may stop
// the update stage, and none of the player's folders is looked into.
struct PlayersFolder {
    const char* name;
    std::function<void(UpdateFixture&)> make;
    // A part of the path of what must never be reached.
    const char* untouched;
};

const PlayersFolder playersFolders[] = {
    {"a folder no one may read",
     [](UpdateFixture& f) {
         writeFile(f.game() / "saves/slot1.sav", "progress");
         fs::permissions(f.game() / "saves", fs::perms::none);
     },
     "/saves"},
    {"a read-only folder holding a file named like a staging file",
     [](UpdateFixture& f) {
         writeFile(f.game() / "data/Mods" / staging, "a mod's own file");
         fs::permissions(f.game() / "data/Mods", fs::perms::owner_read | fs::perms::owner_exec);
     },
     "/Mods"},
    {"another owner's folder",
     [](UpdateFixture& f) {
         writeFile(f.game() / "Screenshots/shot1.png", "picture");
         ASSERT_EQ(::chown((f.game() / "Screenshots").c_str(), 65534, 65534), 0);
         fs::permissions(f.game() / "Screenshots", fs::perms::owner_all);
     },
     "/Screenshots"},
    {"a tree 5,000 levels deep", [](UpdateFixture& f) { deepTree(f.game() / "data/Deep", 5000); },
     "/Deep"},
};

TEST(PlayersFolders, NoneStopsTheUpdateStageAndNoneIsLookedInto) {
    for (const auto& row : playersFolders) {
        SCOPED_TRACE(row.name);
        Accepted installed;
        UpdateFixture& fixture = installed.fixture;
        row.make(fixture);
        const fs::path leftover = fixture.game() / "data/HyperText" / staging;
        writeFile(leftover, "interrupted write");
        std::vector<std::string> log;
        std::int64_t version = -1;
        {
            const ReachRecorder reach;
            // The server is down: the stage falls back, verifying the installed update 2.
            EXPECT_EQ(errorText([&] {
                          version = fixture.updater().run(
                              fixture.pins(), [](const std::string&) {},
                              [&](const std::string& line) { log.push_back(line); },
                              [](std::int64_t) {});
                      }),
                      "(no error)");
            EXPECT_FALSE(reach.reached(row.untouched));
        }
        EXPECT_EQ(version, 2);
        EXPECT_FALSE(fs::exists(leftover));
        fs::permissions(fixture.game(), fs::perms::owner_all);
        for (const auto& entry : fs::directory_iterator(fixture.game())) {
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);
        }
        fs::permissions(fixture.game() / "data", fs::perms::owner_all, fs::perm_options::add);
        if (fs::exists(fixture.game() / "data/Mods")) {
            fs::permissions(fixture.game() / "data/Mods", fs::perms::owner_all);
        }
    }
}

// A leftover that cannot be removed is told once in the launch log and left.
TEST(PlayersFolders, ALeftoverThatCannotBeRemovedIsToldAndLeft) {
    Accepted installed;
    UpdateFixture& fixture = installed.fixture;
    const fs::path leftover = fixture.game() / "data/HyperText" / staging;
    writeFile(leftover, "interrupted write");
    // As a read-only folder refuses an ordinary user, whoever runs the test.
    FileCalls refusing = fileCalls();
    refusing.unlinkat = [real = refusing.unlinkat](int folder, const char* name, int flags) {
        if (std::string_view(name) == staging) return errno = EACCES, -1;
        return real(folder, name, flags);
    };
    std::vector<std::string> log;
    {
        const ScopedFileCalls scope(std::move(refusing));
        EXPECT_EQ(fixture.updater().run(
                      fixture.pins(), [](const std::string&) {},
                      [&](const std::string& line) { log.push_back(line); }, [](std::int64_t) {}),
                  2);
    }
    EXPECT_TRUE(fs::exists(leftover));
    const auto told = std::count_if(log.begin(), log.end(), [](const std::string& line) {
        return line.starts_with("production_update_leftover_kept path=") &&
               line.find(staging) != std::string::npos;
    });
    EXPECT_EQ(told, 1) << ::testing::PrintToString(log);
}

}  // namespace
}  // namespace velmora::test
