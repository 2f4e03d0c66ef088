/*
 * Exercises the static file primitives of ProductionGameUpdater on real files in a temporary
 * folder, and the path checks of an updater built on such a folder. Conditions that are hard to
 * produce for real, such as a full disk or a file of another user, come from the FileCalls table:
 * a test takes a table, replaces some of its functions and puts it in force with a ScopedFileCalls
 * for as long as that object lives. Refusals are compared by their exact text through errorText,
 * so a changed message fails these tests too.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <regex>

#include "files/FileCalls.h"
#include "tests/support/SignedFixtures.h"
#include "tests/support/TempDir.h"

namespace velmora::test {
namespace {

using Updater = ProductionGameUpdater;
namespace fs = std::filesystem;

const std::string unexpected = "Unexpected installation path ownership or type.";

// Each kind of entry that no primitive may accept.
enum class Hostile { link, foreign, fifo, socket };

// linkTarget matters for links alone. The foreign kind is an ordinary file of the test's own user
// here; it passes for another user's once the table from ownedByAnotherUser is in force. ASSERT_EQ
// needs a function that returns void, and its failure leaves this helper, not the calling test.
void makeHostile(Hostile kind, const fs::path& at, const fs::path& linkTarget) {
    switch (kind) {
        case Hostile::link:
            fs::create_symlink(linkTarget, at);
            break;
        case Hostile::foreign:
            writeFile(at, "x");
            break;
        case Hostile::fifo:
            ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
            break;
        case Hostile::socket: {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::snprintf(address.sun_path, sizeof address.sun_path, "%s", at.c_str());
            // bind is what creates the socket's entry on disk, and the entry stays there after the
            // descriptor is closed.
            ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            ::close(fd);
            break;
        }
    }
}

// Looks for the prefix of atomic's staging names directly in the folder, not in the folders below
// it.
std::vector<fs::path> stagingLeftovers(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with(".orn-update-"))
            found.push_back(entry.path());
    }
    return found;
}

// The table in force, with the entry at `at` owned by uid 65534 as every status of it tells, so
// that another user's entry exists for any user who runs the test.
FileCalls ownedByAnotherUser(const fs::path& at) {
    struct stat entry {};
    EXPECT_EQ(::lstat(at.c_str(), &entry), 0);
    // The entry is recognised by device and inode, so it is found by path and by descriptor alike.
    // The result is tested first because a failed call leaves nothing meaningful in status.
    const auto foreign = [entry](int result, struct stat* status) {
        if (result == 0 && status->st_dev == entry.st_dev && status->st_ino == entry.st_ino) {
            status->st_uid = 65534;
        }
        return result;
    };
    FileCalls calls = fileCalls();
    // The init capture copies the function held before the assignment replaces it, so the wrapper
    // calls the earlier function and not itself. Starting from the table in force also keeps
    // replacements that are already active.
    calls.fstatat = [foreign, real = calls.fstatat](int folder, const char* path,
                                                    struct stat* status, int flags) {
        return foreign(real(folder, path, status, flags), status);
    };
    calls.fstat = [foreign, real = calls.fstat](int fd, struct stat* status) {
        return foreign(real(fd, status), status);
    };
    return calls;
}

// Fails the named call of the file-call table with `error` from its `from`-th use on.
FileCalls failing(const std::string& call, int error, int from = 1) {
    FileCalls calls = FileCalls::system();
    // The count lives behind a shared pointer so that copies of the table, and of the lambdas in
    // it, go on counting together. With the default of 1 the first use fails already; with 3, uses
    // one and two would pass and the third would fail.
    auto count = std::make_shared<int>(0);
    auto fails = [=] { return ++*count >= from; };
    if (call == "write") {
        // The comma expression sets errno and then yields -1, the way the system call itself
        // reports a failure.
        calls.write = [=](int, const void*, size_t) -> ssize_t {
            return fails() ? (errno = error, -1) : 0;
        };
    } else if (call == "fsync") {
        auto real = calls.fsync;
        calls.fsync = [=](int fd) { return fails() ? (errno = error, -1) : real(fd); };
    } else if (call == "close") {
        auto real = calls.close;
        calls.close = [=](int fd) {
            // The descriptor is closed for real even when a failure is reported, or each simulated
            // failure would leak one.
            real(fd);
            return fails() ? (errno = error, -1) : 0;
        };
    } else if (call == "unlink") {
        calls.unlinkat = [=](int, const char*, int) { return errno = error, -1; };
    } else if (call == "read") {
        // Both ways of reading fail, so the error shows whichever of them the primitive under test
        // uses.
        calls.read = [=](int, void*, size_t) -> ssize_t { return errno = error, -1; };
        calls.pread = [=](int, void*, size_t, off_t) -> ssize_t { return errno = error, -1; };
        // A page that cannot be read is not in memory either.
        calls.fillResident = [=](void*, size_t) { return errno = EAGAIN, -1; };
    }
    return calls;
}

class SafeFilesTest : public ::testing::Test {
  protected:
    TempDir dir;
};

TEST_F(SafeFilesTest, PlainAnswersOnlyForOwnedFoldersAndFiles) {
    writeFile(dir / "file", "content");
    fs::create_directory(dir / "folder");
    EXPECT_EQ(Updater::plain(dir / "missing"), std::nullopt);
    // A missing folder on the way counts as a missing entry and gives nullopt, but a file standing
    // where a folder is needed is an error.
    EXPECT_EQ(Updater::plain(dir / "missing/below"), std::nullopt);
    EXPECT_EQ(errorText([&] { Updater::plain(dir / "file/below"); }),
              "Cannot inspect installation file.");
    const auto file = Updater::plain(dir / "file");
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->isRegular());
    EXPECT_EQ(file->size, 7);
    EXPECT_TRUE(Updater::plain(dir / "folder")->isDirectory());

    // A link is refused for being a link, whether it leads to an owned file, an owned folder or
    // nothing. The fifo matters for read and fileSHA: a plain blocking open of one waits for a
    // writer, so judging the type too late could hang the test.
    const struct {
        const char* name;
        Hostile kind;
        fs::path target;
    } cases[] = {
        {"a link to an owned file", Hostile::link, dir / "file"},
        {"a link to an owned folder", Hostile::link, dir / "folder"},
        {"a dangling link", Hostile::link, dir / "nowhere"},
        {"a fifo", Hostile::fifo, {}},
        {"a socket", Hostile::socket, {}},
        {"a file of another user", Hostile::foreign, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path at = dir / (std::string("hostile-") + c.name);
        makeHostile(c.kind, at, c.target);
        // The optional puts the changed table in force for the foreign case alone and drops it at
        // the end of the round. It is filled after makeHostile because ownedByAnotherUser needs
        // the entry to exist.
        std::optional<ScopedFileCalls> foreign;
        if (c.kind == Hostile::foreign) foreign.emplace(ownedByAnotherUser(at));
        EXPECT_EQ(errorText([&] { Updater::plain(at); }), unexpected);
        EXPECT_EQ(errorText([&] { Updater::regular(at); }), unexpected);
        EXPECT_EQ(errorText([&] { Updater::directory(at); }), unexpected);
        EXPECT_EQ(errorText([&] { Updater::read(at, 10); }), unexpected);
        EXPECT_EQ(errorText([&] { Updater::fileSHA(at); }), unexpected);
        // Last in the round, since a removal that went through would leave the other checks
        // nothing to look at.
        EXPECT_EQ(errorText([&] { Updater::removeFile(at); }), unexpected);
    }
}

TEST_F(SafeFilesTest, RegularAndDirectoryRefuseTheOtherType) {
    writeFile(dir / "file", "x");
    fs::create_directory(dir / "folder");
    EXPECT_EQ(errorText([&] { Updater::regular(dir / "folder"); }),
              "Expected an installation file.");
    EXPECT_EQ(errorText([&] { Updater::directory(dir / "file"); }),
              "Expected an installation directory.");
    // Asking for creation does not replace a file that already has the name.
    EXPECT_EQ(errorText([&] { Updater::directory(dir / "file", true); }),
              "Expected an installation directory.");
    EXPECT_EQ(Updater::regular(dir / "missing"), std::nullopt);
}

TEST_F(SafeFilesTest, DirectoryCreatesOnlyWhenAskedWithOwnerOnlyBits) {
    EXPECT_FALSE(Updater::directory(dir / "new"));
    EXPECT_FALSE(fs::exists(dir / "new"));
    EXPECT_TRUE(Updater::directory(dir / "new", true));
    EXPECT_EQ(permissionsOf(dir / "new"), 0700u);
    EXPECT_TRUE(Updater::directory(dir / "new"));
    EXPECT_TRUE(Updater::directory(dir / "new", true));
    // One level is created at most: with the parent missing the call fails, unlike
    // create_directories.
    EXPECT_EQ(errorText([&] { Updater::directory(dir / "absent/child", true); }),
              "Cannot create update directory.");
}

TEST_F(SafeFilesTest, TargetChecksEveryFolderOnTheWay) {
    TestKey key;
    const fs::path game = dir / "game";
    fs::create_directories(game / "data");
    Updater updater(key.hex, game, Folder::open(dir.path()), {}, {});

    // Without the flag, folders that do not exist yet are accepted and left uncreated; with it,
    // they are made with owner-only bits.
    EXPECT_EQ(updater.target("data/new/file.bin"), game / "data/new/file.bin");
    EXPECT_FALSE(fs::exists(game / "data/new"));
    EXPECT_EQ(updater.target("data/new/file.bin", true), game / "data/new/file.bin");
    EXPECT_EQ(permissionsOf(game / "data/new"), 0700u);
    EXPECT_EQ(updater.target("engine.exe"), game / "engine.exe");

    fs::create_directories(dir / "elsewhere");
    // The link leads to a folder the user owns and is still refused, because following it would
    // take the updater's files out of the game folder.
    fs::create_symlink(dir / "elsewhere", game / "map");
    EXPECT_EQ(errorText([&] { updater.target("map/x"); }), unexpected);
    EXPECT_EQ(errorText([&] { updater.target("map/x", true); }), unexpected);
    writeFile(game / "data/plainfile", "x");
    EXPECT_EQ(errorText([&] { updater.target("data/plainfile/x"); }),
              "Expected an installation directory.");

    // Unsafe paths are refused before the disk is looked at: this game folder does not exist.
    Updater nowhere(key.hex, dir / "no-game", Folder::open(dir.path()), {}, {});
    // These are a leading parent step, an absolute path, a name that begins with a dot, and parent
    // steps behind a valid folder. Creation is asked for, so the check after the loop also shows
    // that a refused path makes no folder.
    for (const char* path : {"../x", "/data/x", "data/.x", "data/../../etc/passwd"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(errorText([&] { nowhere.target(path, true); }), "Unsafe update path.");
    }
    EXPECT_FALSE(fs::exists(dir / "no-game"));
}

// An updater works in the state folder it is given, held: a link swapped in for the folder's path
// afterwards is not followed, and nothing is looked up by that path again.
TEST_F(SafeFilesTest, AnUpdaterWorksInItsHeldStateFolderAndNeverByItsPath) {
    TestKey key;
    const fs::path state = dir / "state";
    writeFile(state / "game/engine.exe", "held");
    writeFile(dir / "elsewhere/game/engine.exe", "elsewhere");
    // The pin matches the bytes "held" alone, so a verify that went through the swapped path would
    // read "elsewhere" and fail.
    const Pins pins{{"engine.exe", Updater::sha(toBytes("held"))}};
    Updater updater(key.hex, state / "game", Folder::open(state), {}, {});
    fs::rename(state, dir / "moved");
    fs::create_directory_symlink(dir / "elsewhere", state);
    EXPECT_EQ(errorText([&] { updater.verify(std::nullopt, pins); }), "(no error)");
    // The path primitives, which have nothing but a path, reach what it names now.
    EXPECT_EQ(Updater::read(state / "game/engine.exe", 20), toBytes("elsewhere"));
}

TEST_F(SafeFilesTest, ReadIsWholeAndBounded) {
    writeFile(dir / "ten", "0123456789");
    writeFile(dir / "eleven", "0123456789A");
    writeFile(dir / "empty", "");
    // The limit is inclusive: ten bytes pass a limit of 10 and eleven do not. An empty file gives
    // empty bytes, while a missing one gives nullopt, so callers can tell them apart.
    EXPECT_EQ(Updater::read(dir / "ten", 10), toBytes("0123456789"));
    EXPECT_EQ(errorText([&] { Updater::read(dir / "eleven", 10); }),
              "Update state exceeds its size limit.");
    EXPECT_EQ(Updater::read(dir / "empty", 10), Bytes{});
    EXPECT_EQ(Updater::read(dir / "missing", 10), std::nullopt);

    // The file grows or shrinks between its status and its reading.
    for (int sizeSeen : {9, 11}) {
        SCOPED_TRACE(sizeSeen);
        FileCalls calls = FileCalls::system();
        calls.fstatat = [sizeSeen](int folder, const char* path, struct stat* status, int flags) {
            const int result = ::fstatat(folder, path, status, flags);
            // The file keeps its ten bytes and the status misstates them: 9 acts as a file that
            // has grown by one byte since, 11 as one that has lost a byte. The limit of 20 lies
            // above all these sizes, so it cannot be what fails.
            status->st_size = sizeSeen;
            return result;
        };
        ScopedFileCalls scope(calls);
        EXPECT_EQ(errorText([&] { Updater::read(dir / "ten", 20); }),
                  "Update state changed while reading.");
    }
    ScopedFileCalls scope(failing("read", EIO));
    EXPECT_EQ(errorText([&] { Updater::read(dir / "ten", 20); }),
              "The file \u201cten\u201d couldn\u2019t be read. (Input/output error)");
}

TEST_F(SafeFilesTest, AtomicReplacesWithTheGivenBitsAndLeavesNoStagingFile) {
    writeFile(dir / "target", "old", 0644);
    // The mask belongs to the whole process and differs between users, so it is fixed for the
    // numbers below and put back afterwards. The requested bits pass through it: 0755 stays as it
    // is under 022, while 0666 becomes 0644.
    const mode_t previousMask = ::umask(022);
    Updater::atomic(toBytes("new"), dir / "target");
    EXPECT_EQ(readFile(dir / "target"), "new");
    // The bits come from the call, here its default, and not from the replaced file, which had
    // 0644.
    EXPECT_EQ(permissionsOf(dir / "target"), 0600u);
    Updater::atomic(toBytes("exec"), dir / "target", 0755);
    EXPECT_EQ(permissionsOf(dir / "target"), 0755u);
    Updater::atomic(toBytes("masked"), dir / "target", 0666);
    EXPECT_EQ(permissionsOf(dir / "target"), 0644u);
    ::umask(previousMask);
    EXPECT_TRUE(stagingLeftovers(dir.path()).empty());
}

TEST_F(SafeFilesTest, AtomicStagesUnderAnUnguessableHiddenName) {
    std::string staged;
    FileCalls calls = FileCalls::system();
    // The staging name is gone once atomic returns, so it is caught at the rename, which is then
    // carried out for real.
    calls.renameat = [&](int fromFolder, const char* from, int toFolder, const char* to) {
        staged = fs::path(from).filename();
        return ::renameat(fromFolder, from, toFolder, to);
    };
    ScopedFileCalls scope(calls);
    Updater::atomic(toBytes("x"), dir / "target");
    // The part after the prefix has the form of a version 4 UUID in capitals: the third group
    // starts with 4 and the fourth with 8, 9, A or B.
    EXPECT_TRUE(std::regex_match(
        staged,
        std::regex(
            R"(\.orn-update-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12})")))
        << staged;
}

TEST_F(SafeFilesTest, AtomicFailuresKeepTheDestinationAndLeaveNoStagingFile) {
    const std::string target = "\u201ctarget\u201d";
    const struct {
        const char* call;
        int error;
        std::string message;
    } cases[] = {
        {"write", ENOSPC,
         "The file " + target + " couldn\u2019t be written. (No space left on device)"},
        {"fsync", EIO, "The file " + target + " couldn\u2019t be saved. (Input/output error)"},
        {"close", EIO, "The file " + target + " couldn\u2019t be closed. (Input/output error)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        // Each round starts from a fresh destination whose content and bits differ from what
        // atomic would have left, so the checks below notice a partial replacement.
        writeFile(dir / "target", "old", 0644);
        {
            ScopedFileCalls scope(failing(c.call, c.error));
            EXPECT_EQ(errorText([&] { Updater::atomic(toBytes("new"), dir / "target"); }),
                      c.message);
        }
        EXPECT_EQ(readFile(dir / "target"), "old");
        EXPECT_EQ(permissionsOf(dir / "target"), 0644u);
        EXPECT_TRUE(stagingLeftovers(dir.path()).empty());
    }

    // A file cannot be renamed over a folder, so this call fails at its last step, with the
    // staging file already written; that file must be gone as well. With the parent folder
    // missing, the failure comes earlier, at staging.
    fs::create_directories(dir / "folder/inside");
    EXPECT_EQ(errorText([&] { Updater::atomic(toBytes("x"), dir / "folder"); }),
              "Cannot replace update file.");
    EXPECT_TRUE(fs::is_directory(dir / "folder/inside"));
    EXPECT_TRUE(stagingLeftovers(dir.path()).empty());
    EXPECT_EQ(errorText([&] { Updater::atomic(toBytes("x"), dir / "absent/target"); }),
              "Cannot stage update output.");
}

TEST_F(SafeFilesTest, RemoveFileAndSyncDirectoryReportTheirFailures) {
    writeFile(dir / "file", "x");
    fs::create_directory(dir / "folder");
    // Removing what is not there is no error, so a removal can be repeated.
    Updater::removeFile(dir / "missing");
    EXPECT_EQ(errorText([&] { Updater::removeFile(dir / "folder"); }),
              "Expected an installation file.");
    {
        ScopedFileCalls scope(failing("unlink", EACCES));
        EXPECT_EQ(errorText([&] { Updater::removeFile(dir / "file"); }),
                  "Cannot remove an update file.");
    }
    EXPECT_TRUE(fs::exists(dir / "file"));
    Updater::removeFile(dir / "file");
    EXPECT_FALSE(fs::exists(dir / "file"));

    // The link leads to a real folder, yet syncDirectory refuses to open it, with the same message
    // as for a missing one.
    fs::create_directory_symlink(dir / "folder", dir / "link");
    EXPECT_EQ(errorText([&] { Updater::syncDirectory(dir / "link"); }),
              "Cannot open update directory.");
    EXPECT_EQ(errorText([&] { Updater::syncDirectory(dir / "missing"); }),
              "Cannot open update directory.");
    // A rename or removal may not survive a power loss until its folder is synced, so a failed
    // sync has to reach the caller.
    ScopedFileCalls scope(failing("fsync", EIO));
    EXPECT_EQ(errorText([&] { Updater::syncDirectory(dir / "folder"); }),
              "Cannot persist update directory.");
}

TEST_F(SafeFilesTest, FileSHAStreamsTheWholeContent) {
    writeFile(dir / "empty", "");
    EXPECT_EQ(Updater::fileSHA(dir / "empty"), Updater::sha({}));
    // Exactly one mebibyte, one byte more, and three: hashing that dropped a short last block or
    // stopped after the first would give another digest.
    for (std::size_t size :
         {std::size_t{1} << 20, (std::size_t{1} << 20) + 1, std::size_t{3} << 20}) {
        SCOPED_TRACE(size);
        Bytes content(size);
        // The i / 7 term keeps the bytes from repeating every 256 positions: byte 0 is 0 and byte
        // 256 is 36. Byte 1048576 is also 36, so the mebibytes differ from each other and a block
        // read twice or out of order changes the digest.
        for (std::size_t i = 0; i < size; ++i)
            content[i] = static_cast<std::uint8_t>(i * 31 + i / 7);
        writeFile(dir / "big", asText(content));
        EXPECT_EQ(Updater::fileSHA(dir / "big"), Updater::sha(content));
    }
    // Unlike read, which gives nullopt, fileSHA treats a missing file as an error.
    EXPECT_EQ(errorText([&] { Updater::fileSHA(dir / "missing"); }),
              "Installation file is missing.");
    ScopedFileCalls scope(failing("read", EIO));
    EXPECT_EQ(errorText([&] { Updater::fileSHA(dir / "big"); }),
              "The file \u201cbig\u201d couldn\u2019t be read. (Input/output error)");
}

}  // namespace
}  // namespace velmora::test
