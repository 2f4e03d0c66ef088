/*
 * Takes the installation lock on a temporary state folder and probes it through a second open of
 * the same file. Because flock belongs to an open file description, one process is enough to show
 * a conflict. The tests cover holding and releasing, a lock already held, file types that are
 * turned away, and a failed open whose cause must reach the caller.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "files/FileError.h"
#include "install/InstallationLock.h"
#include "tests/support/TempDir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test::errorText;

const std::string busy = "Another Velmora process is using this installation.";

// Whether another open file description could take the lock right now.
bool lockableFromElsewhere(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    // Without LOCK_NB a held lock would make the test wait instead of fail. A lock won here ends
    // with the close below, so probing leaves the file free.
    bool taken = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0) ::close(fd);
    return taken;
}

class InstallationLockTest : public ::testing::Test {
  protected:
    test::TempDir temp;
    const Folder state = Folder::open(temp.path());
    const fs::path file = temp / "setup.lock";
};

TEST_F(InstallationLockTest, CreatesAnEmptyPrivateFileAndHoldsItUntilReleased) {
    {
        InstallationLock lock(state);
        EXPECT_EQ(test::permissionsOf(file), 0600u);
        EXPECT_FALSE(lockableFromElsewhere(file));
        EXPECT_EQ(errorText([&] { InstallationLock second(state); }), busy);
    }
    // Release gives up the lock but leaves the file, so a setup.lock left behind must not stop the
    // next attempt.
    EXPECT_TRUE(fs::is_regular_file(file));
    EXPECT_EQ(fs::file_size(file), 0u);
    EXPECT_TRUE(lockableFromElsewhere(file));
    EXPECT_EQ(errorText([&] { InstallationLock again(state); }), "(no error)");
}

TEST_F(InstallationLockTest, ABusyLockLeavesNoDescriptorBehind) {
    InstallationLock lock(state);
    // open returns the lowest free descriptor number. If the refused lock kept one open, the
    // second open would get a higher number.
    int before = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(before);
    EXPECT_EQ(errorText([&] { InstallationLock second(state); }), busy);
    int after = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(after);
    EXPECT_EQ(after, before);
}

TEST_F(InstallationLockTest, RefusesAnythingButARegularFile) {
    fs::create_directory(file);
    EXPECT_EQ(errorText([&] { InstallationLock lock(state); }),
              "The existing installation lock is invalid.");
    fs::remove(file);
    // The target does not exist; creating the file through the link would bring it into being,
    // which the last check rules out.
    fs::create_symlink(temp / "target", file);
    EXPECT_EQ(errorText([&] { InstallationLock lock(state); }),
              "Unexpected installation path ownership or type.");
    EXPECT_FALSE(fs::exists(temp / "target"));
}

// The launch log is opened by the same logic, with its own messages.
TEST_F(InstallationLockTest, AFileThatCannotBeOpenedIsReportedWithItsCause) {
    FileCalls calls = FileCalls::system();
    // The fixture opened the folder before this replacement, so the failure falls on the lock
    // file. The comma expression sets errno and returns -1 as a failing call does.
    calls.openat = [](int, const char*, int, mode_t) { return errno = EACCES, -1; };
    const ScopedFileCalls refusing(calls);
    try {
        InstallationLock lock(state);
        ADD_FAILURE() << "the lock was taken";
    } catch (const FileCheckFailure& failure) {
        EXPECT_EQ(failure.text(), "Cannot open the installation lock.");
        EXPECT_EQ(failure.code(), 3);
        EXPECT_EQ(failure.cause().step, FileStep::openFile);
        EXPECT_EQ(failure.cause().path, file);
        EXPECT_EQ(failure.cause().error, EACCES);
    }
}

}  // namespace
}  // namespace velmora
