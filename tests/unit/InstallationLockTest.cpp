#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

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
    bool taken = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0) ::close(fd);
    return taken;
}

TEST(InstallationLock, CreatesAnEmptyPrivateFileAndHoldsItUntilReleased) {
    test::TempDir temp;
    const fs::path file = temp / "setup.lock";
    {
        InstallationLock lock(file);
        EXPECT_EQ(test::permissionsOf(file), 0600u);
        EXPECT_FALSE(lockableFromElsewhere(file));
        EXPECT_EQ(errorText([&] { InstallationLock second(file); }), busy);
    }
    EXPECT_TRUE(fs::is_regular_file(file));
    EXPECT_EQ(fs::file_size(file), 0u);
    EXPECT_TRUE(lockableFromElsewhere(file));
    EXPECT_EQ(errorText([&] { InstallationLock again(file); }), "(no error)");
}

TEST(InstallationLock, ABusyLockLeavesNoDescriptorBehind) {
    test::TempDir temp;
    const fs::path file = temp / "setup.lock";
    InstallationLock lock(file);
    int before = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(before);
    EXPECT_EQ(errorText([&] { InstallationLock second(file); }), busy);
    int after = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(after);
    EXPECT_EQ(after, before);
}

TEST(InstallationLock, RefusesAnythingButARegularFile) {
    test::TempDir temp;
    const fs::path file = temp / "setup.lock";
    fs::create_directory(file);
    EXPECT_EQ(errorText([&] { InstallationLock lock(file); }),
              "The existing installation lock is invalid.");
    fs::remove(file);
    fs::create_symlink(temp / "target", file);
    EXPECT_EQ(errorText([&] { InstallationLock lock(file); }),
              "Unexpected installation path ownership or type.");
    EXPECT_FALSE(fs::exists(temp / "target"));
}

TEST(InstallationLock, AFileThatCannotBeOpenedIsReported) {
    test::TempDir temp;
    EXPECT_EQ(errorText([&] { InstallationLock lock(temp / "absent/setup.lock"); }),
              "Cannot open the installation lock.");
}

}  // namespace
}  // namespace velmora
