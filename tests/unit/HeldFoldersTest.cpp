// The update stage works in the folders it holds: a launch with nothing to install holds each
// folder of the game once, however many files it proves in it, and never reaches one by its path.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>

#include "tests/support/UpdateFixture.h"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;

// How often each folder was opened, by the path it has, whatever call opened it: to be held (a
// path descriptor, which walks resolve beneath), or to be listed or synced.
class FolderOpens {
  public:
    using Counts = std::map<fs::path, int>;

    FolderOpens() : scope_(counting()) {}

    Counts held() const { return copy(held_); }
    Counts listed() const { return copy(listed_); }

  private:
    Counts copy(const Counts& counts) const {
        const std::lock_guard guard(lock_);
        return counts;
    }

    void count(int fd, int flags) {
        if (fd < 0) return;
        std::error_code error;
        const fs::path path = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
        if (error || !fs::is_directory(path, error)) return;
        const std::lock_guard guard(lock_);
        ++((flags & O_PATH) ? held_ : listed_)[path];
    }

    FileCalls counting() {
        FileCalls calls = fileCalls();
        calls.openat2 = [this, real = calls.openat2](int folder, const char* path,
                                                     const open_how* how) {
            const int fd = real(folder, path, how);
            count(fd, static_cast<int>(how->flags));
            return fd;
        };
        calls.openat = [this, real = calls.openat](int folder, const char* path, int flags,
                                                   mode_t mode) {
            const int fd = real(folder, path, flags, mode);
            count(fd, flags);
            return fd;
        };
        return calls;
    }

    mutable std::mutex lock_;
    Counts held_;
    Counts listed_;
    ScopedFileCalls scope_;
};

TEST(HeldFolders, ALaunchWithNothingToInstallHoldsEachGameFolderOnce) {
    UpdateFixture fixture;
    std::vector<GameFile> voices;
    for (int n = 0; n < 20; ++n) {
        voices.push_back(
            {"data/Sound/voice-" + std::to_string(n) + ".ogg", "voice " + std::to_string(n)});
    }
    const auto listing = fixture.publish(2, voices);
    fixture.install(listing, std::nullopt);
    fixture.served["mac.json"] = listing.envelope;

    FolderOpens::Counts held, listed;
    {
        const FolderOpens counting;
        EXPECT_EQ(fixture.updater().run(
                      fixture.pins(), [](const std::string&) {}, [](const std::string&) {},
                      [](std::int64_t) {}),
                  2);
        held = counting.held();
        listed = counting.listed();
    }
    const fs::path game = fs::canonical(fixture.game());
    EXPECT_EQ(held[game], 1);
    for (const auto& entry : fs::recursive_directory_iterator(game)) {
        if (!entry.is_directory()) continue;
        SCOPED_TRACE(entry.path());
        // Held for the whole stage, however many files it holds (data/Sound holds 21), and
        // listed once at most, by the sweep of leftovers.
        EXPECT_EQ(held[entry.path()], 1);
        EXPECT_LE(listed[entry.path()], 1);
    }
    std::printf("held folders: data/Sound held %d time(s) and listed %d for 21 files\n",
                held[game / "data/Sound"], listed[game / "data/Sound"]);
}

}  // namespace
}  // namespace velmora::test
