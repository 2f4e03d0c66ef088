/*
 * Runs linkOrCopy on real files in a temporary folder and judges it by what is on disk afterwards:
 * content, inode, permission bits and leftover staging names. Real hard links cover the ordinary
 * case. For the others a changed set of file calls is put in force by ScopedFileCalls, which makes
 * the link call fail with a chosen errno or swaps the source just before linking. A refused
 * operation must leave the old destination readable and no staging file beside it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include "files/FileCalls.h"
#include "files/Links.h"
#include "tests/support/TempDir.h"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;

// lstat does not follow links, so a symbolic link would give its own inode and not its target's.
ino_t inodeOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_ino;
}

bool stagingLeft(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with(".orn-update-")) return true;
    }
    return false;
}

// The system's calls, with every link refused with `error`.
FileCalls linksRefused(int error) {
    FileCalls calls = FileCalls::system();
    // The comma operator sets errno first and then yields -1, which is how the system call reports
    // a failure.
    calls.linkat = [error](int, const char*, int, const char*, int) { return errno = error, -1; };
    return calls;
}

TEST(LinkOrCopyTest, LinksWithinAFileSystemAndCopiesWhereLinksAreImpossible) {
    // The expected bits depend on this mask: 0777 without 022 is 0755, as the second row wants.
    // The mask belongs to the whole process, so the old one is put back at the end.
    const mode_t previousMask = ::umask(022);
    const struct {
        const char* name;
        std::optional<int> refused;
        std::optional<std::uint16_t> mode;
        bool linked;
        mode_t bits;
    } cases[] = {
        {"a link keeping the bits", std::nullopt, std::nullopt, true, 0640},
        {"a link given bits", std::nullopt, 0777, true, 0755},
        {"another file system", EXDEV, 0755, false, 0755},
        {"links refused", EPERM, std::nullopt, false, 0600},
        {"too many links", EMLINK, 0644, false, 0644},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::create_directories(dir / "to");
        writeFile(dir / "from", "content", 0640);
        writeFile(dir / "to/file", "old");
        // Filled only after the files exist and destroyed with each round, so a refusal never
        // reaches the next row.
        std::optional<ScopedFileCalls> refusing;
        if (c.refused) refusing.emplace(linksRefused(*c.refused));
        EXPECT_EQ(linkOrCopy(Place::atPath(dir / "from"), Place::atPath(dir / "to/file"), c.mode),
                  c.linked);
        EXPECT_EQ(readFile(dir / "to/file"), "content");
        // A hard link shares the source's inode and a copy has its own, so this proves which way
        // was taken, apart from what the call returned.
        EXPECT_EQ(inodeOf(dir / "to/file") == inodeOf(dir / "from"), c.linked);
        // Bits belong to the inode: a link without a mode shows the source's 0640, while a copy
        // without one gets 0600.
        EXPECT_EQ(permissionsOf(dir / "to/file"), c.bits);
        EXPECT_EQ(readFile(dir / "from"), "content");
        EXPECT_FALSE(stagingLeft(dir / "to"));
    }
    ::umask(previousMask);
}

TEST(LinkOrCopyTest, RefusesWhatIsNoOwnedFileAndKeepsTheDestination) {
    TempDir dir;
    writeFile(dir / "from", "content");
    writeFile(dir / "to", "old");
    fs::create_symlink(dir / "from", dir / "link");
    const struct {
        const char* name;
        fs::path from;
        std::optional<int> refused;
        std::string message;
    } cases[] = {
        {"a missing file", dir / "missing", std::nullopt, "Installation file is missing."},
        {"a link", dir / "link", std::nullopt, "Unexpected installation path ownership or type."},
        {"a folder", dir.path(), std::nullopt, "Expected an installation file."},
        {"a failing disk", dir / "from", EIO, "Cannot stage update output."},
    };
    // EIO is not one of the errors that lead to a copy, unlike EXDEV, EPERM and EMLINK above, so
    // the last row must fail although its source is a good file.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<ScopedFileCalls> refusing;
        if (c.refused) refusing.emplace(linksRefused(*c.refused));
        EXPECT_EQ(errorText([&] { linkOrCopy(Place::atPath(c.from), Place::atPath(dir / "to")); }),
                  c.message);
        EXPECT_EQ(readFile(dir / "to"), "old");
        EXPECT_FALSE(stagingLeft(dir.path()));
    }
}

TEST(LinkOrCopyTest, RefusesALinkToAFileSwappedInAfterItsInspection) {
    TempDir dir;
    writeFile(dir / "from", "content");
    writeFile(dir / "other", "another file");
    writeFile(dir / "to", "old");
    FileCalls calls = FileCalls::system();
    // The rename happens inside the link call, after the source was inspected, so the real link
    // succeeds but on the inode of the other file. The real function is captured by value before
    // the member is overwritten.
    calls.linkat = [&, real = calls.linkat](int fromFolder, const char* from, int toFolder,
                                            const char* to, int flags) {
        fs::rename(dir / "other", dir / "from");
        return real(fromFolder, from, toFolder, to, flags);
    };
    {
        const ScopedFileCalls swapping(calls);
        EXPECT_EQ(errorText([&] {
                      linkOrCopy(Place::atPath(dir / "from"), Place::atPath(dir / "to"), 0644);
                  }),
                  "Update state changed while reading.");
    }
    // Neither the inspected content nor the swapped-in file may have reached the destination.
    EXPECT_EQ(readFile(dir / "to"), "old");
    EXPECT_FALSE(stagingLeft(dir.path()));
}

}  // namespace
}  // namespace velmora::test
