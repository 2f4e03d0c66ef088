#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "files/FileCalls.h"
#include "files/FileDigests.h"
#include "files/Sha256.h"
#include "tests/support/TempDir.h"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;

// In nanoseconds: 3600 seconds times 1'000'000'000.
constexpr std::int64_t hour = 3'600'000'000'000;

// The expected digest, taken straight from the text in memory, so that neither a file nor a
// remembered result has a part in it.
std::string shaOf(std::string_view text) {
    Sha256 digest;
    digest.update({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    return digest.hexDigest();
}

// The same bytes written over a file's content, so that it keeps its inode and size.
void rewriteInPlace(const fs::path& path, std::string_view content) {
    // "r+" neither truncates nor creates the file. Content has to be as long as what it replaces,
    // as a shorter text would leave the old tail; "first content", "other content" and "first
    // CONTENT" are 13 bytes each.
    std::FILE* file = std::fopen(path.c_str(), "r+");
    ASSERT_NE(file, nullptr);
    std::fwrite(content.data(), 1, content.size(), file);
    std::fclose(file);
}

// Puts back the access and content times of an earlier status. The change time cannot be set this
// way and moves on with the call, so it is what still tells of the rewrite.
void keepContentTime(const fs::path& path, const struct stat& before) {
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

struct stat statusOf(const fs::path& path) {
    struct stat status {};
    // EXPECT and not ASSERT, because ASSERT returns without a value and works only in a void
    // function.
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status;
}

// A file "f" in a folder, and the system's calls with a clock `ahead` of the real one, which count
// how often "f" or its second name "g" is opened and run `duringRead` at the first read of it.
class FileDigestsTest : public ::testing::Test {
  protected:
    TempDir dir;
    fs::path path = dir / "f";
    std::shared_ptr<std::size_t> opens = std::make_shared<std::size_t>(0);

    FileDigestsTest() { writeFile(path, "first content"); }

    // Callers keep the result in a local for as long as the replaced calls are to apply. The
    // lambdas share `opened`, the descriptor of the latest open of the file, so that read can tell
    // the file from others.
    ScopedFileCalls watching(std::int64_t ahead, std::function<void()> duringRead = {}) {
        FileCalls calls = FileCalls::system();
        auto opened = std::make_shared<int>(-1);
        calls.openat = [opens = opens, opened, real = calls.openat](int folder, const char* name,
                                                                    int flags, mode_t mode) {
            const int fd = real(folder, name, flags, mode);
            // The whole name is compared, so "f.new" does not count. An open that fails is counted
            // as well.
            if (std::string_view(name) == "f" || std::string_view(name) == "g") {
                ++*opens;
                *opened = fd;
            }
            return fd;
        };
        calls.read = [opened, duringRead, real = calls.read](int fd, void* buffer,
                                                             size_t size) mutable {
            // std::exchange empties duringRead before running it, so it runs once even if it leads
            // to another read. It runs ahead of the real read, which therefore already sees the
            // changed content.
            if (fd == *opened && duringRead) std::exchange(duringRead, nullptr)();
            return real(fd, buffer, size);
        };
        // A clock that is ahead makes each file look older by that much, without waiting.
        calls.stampClock = [ahead, real = calls.stampClock] { return real() + ahead; };
        return ScopedFileCalls(calls);
    }

    std::string digestOf(FileDigests& digests, const std::string& name = "f") {
        // The folder is opened anew for each digest, so what is remembered between two calls can
        // only be in `digests`.
        const Folder folder = Folder::open(dir.path());
        return digests.of(Place(folder, name));
    }
};

TEST_F(FileDigestsTest, ASettledFileIsReadOnceUntilItChanges) {
    const struct {
        const char* name;
        std::function<void(const fs::path&)> between;
        std::string content;  // what the second digest is of
        std::size_t opens;    // of the file, by both digests
    } cases[] = {
        {"unchanged", [](const fs::path&) {}, "first content", 1},
        {"rewritten at its size", [](const fs::path& f) { rewriteInPlace(f, "other content"); },
         "other content", 2},
        {"rewritten with its content time kept",
         [](const fs::path& f) {
             // Taken before the rewrite. Size, inode and content time then match the earlier
             // status, and only the change time differs.
             const struct stat before = statusOf(f);
             rewriteInPlace(f, "other content");
             keepContentTime(f, before);
         },
         "other content", 2},
        {"given other bits",
         [](const fs::path& f) {
             // New permissions move the change time but not the content, so the file is read again
             // for the same digest.
             fs::permissions(f, fs::perms::owner_read | fs::perms::owner_write);
         },
         "first content", 2},
        {"replaced by another file",
         [](const fs::path& f) {
             writeFile(f.string() + ".new", "other content");
             // The name now leads to another inode, with content of the same size.
             fs::rename(f.string() + ".new", f);
         },
         "other content", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path, "first content");
        FileDigests digests;
        *opens = 0;
        const auto calls = watching(hour);
        EXPECT_EQ(digestOf(digests), shaOf("first content"));
        c.between(path);
        EXPECT_EQ(digestOf(digests), shaOf(c.content));
        // 1 means that the second digest was remembered, 2 that the file was read again.
        EXPECT_EQ(*opens, c.opens);
    }
}

TEST_F(FileDigestsTest, AFileStampedTooRecentlyOrChangedWhileReadIsReadEveryTime) {
    const struct {
        const char* name;
        // How far the clock is ahead. The second case stops 0.1 seconds short of the settled time,
        // which is the time left between writing the file and judging its age; a longer pause
        // would let it count as settled.
        std::int64_t ahead;
        std::function<void()> duringRead;
    } cases[] = {
        // A write in the same tick as the last one could keep its stamps.
        {"stamped just now", 0, nullptr},
        {"stamped just under the settled time", FileDigests::settled - 100'000'000, nullptr},
        {"rewritten while it is read", hour,
         [this] {
             // In a later tick of the file system's clock, which stamps a write.
             ::usleep(20'000);
             rewriteInPlace(path, "first CONTENT");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path, "first content");
        FileDigests digests;
        *opens = 0;
        {
            const auto calls = watching(c.ahead, c.duringRead);
            // The result is not checked; this call is here for what it leaves in `digests`. Its
            // calls end with the block, so the second digest runs without the rewrite.
            digestOf(digests);
        }
        const auto calls = watching(c.ahead);
        EXPECT_EQ(digestOf(digests), shaOf(c.duringRead ? "first CONTENT" : "first content"));
        // In the last case the clock is an hour ahead both times, so age does not prevent reuse:
        // it is the change during the first read that does.
        EXPECT_EQ(*opens, 2u);
    }
}

TEST_F(FileDigestsTest, ADigestFollowsOurOwnLinkButNotAChangedFile) {
    const struct {
        const char* name;
        std::function<void(const fs::path&)> beforeTheLink;
        std::size_t opens;  // of the file, by the digests of both names
    } cases[] = {
        {"unchanged", [](const fs::path&) {}, 1},
        {"rewritten at its size", [](const fs::path& f) { rewriteInPlace(f, "other content"); }, 2},
        // Its content time put back by whoever wrote it: the size still tells.
        {"grown, its content time put back",
         [](const fs::path& f) {
             const struct stat before = statusOf(f);
             rewriteInPlace(f, "first content, and more");
             keepContentTime(f, before);
         },
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path, "first content");
        fs::remove(dir / "g");
        FileDigests digests;
        *opens = 0;
        const auto calls = watching(hour);
        const FileStatus before = fileStatus(statusOf(path));
        EXPECT_EQ(digestOf(digests), shaOf("first content"));
        // In a later tick of the file system's clock, so that the link stamps a new change time.
        ::usleep(20'000);
        c.beforeTheLink(path);
        ASSERT_EQ(::link(path.c_str(), (dir / "g").c_str()), 0);
        const FileStatus linked = fileStatus(statusOf(dir / "g"));
        ASSERT_NE(linked.changed, before.changed);
        digests.carry(before, linked);
        EXPECT_EQ(digestOf(digests, "g"), shaOf(readFile(path)));
        EXPECT_EQ(*opens, c.opens);
    }
}

TEST_F(FileDigestsTest, AMissingFileFailsAsHashingItWould) {
    fs::remove(path);
    FileDigests digests;
    // The folder itself still opens; it is the digest that fails, with the same message as fileSHA
    // gives for a missing file.
    EXPECT_EQ(errorText([&] { digestOf(digests); }), "Installation file is missing.");
}

}  // namespace
}  // namespace velmora::test
