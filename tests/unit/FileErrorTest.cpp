// A failure of the file layer shows the message users have always seen, and keeps for the launch
// log the step that failed, the path it worked on and errno.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "files/FileCalls.h"
#include "files/FileError.h"
#include "tests/support/TempDir.h"
#include "updater/ProductionGameUpdater.h"

namespace velmora::test {
namespace {

using Updater = ProductionGameUpdater;
namespace fs = std::filesystem;

// Only write is replaced, so the file is still staged by the real calls and the failure comes when
// its content is written.
FileCalls failingWrite(int error) {
    FileCalls calls = FileCalls::system();
    // The comma sets errno first and then returns -1, the way a failing system call reports.
    calls.write = [error](int, const void*, size_t) -> ssize_t { return errno = error, -1; };
    return calls;
}

FileCalls failingUnlink(int error) {
    FileCalls calls = FileCalls::system();
    calls.unlinkat = [error](int, const char*, int) { return errno = error, -1; };
    return calls;
}

TEST(FileErrorTest, TheMessageStaysAndTheCauseIsKept) {
    TempDir dir;
    writeFile(dir / "file", "x");
    const struct {
        const char* name;
        std::function<void()> action;
        std::string text;
        FileStep step;
        // The path the caller asked for: with a full disk it is "target", whatever name the output
        // was staged under.
        fs::path path;
        // 0 in the last case, where the code itself refuses and passes on no errno.
        int error;
    } cases[] = {
        {"a write into a missing folder", [&] { Updater::atomic(toBytes("x"), dir / "absent/f"); },
         "Cannot stage update output.", FileStep::stageOutput, dir / "absent/f", ENOENT},
        {"a full disk",
         [&] {
             // Lives inside the action, so the real calls are back before the failure is caught
             // and before the next case runs.
             const ScopedFileCalls full(failingWrite(ENOSPC));
             Updater::atomic(toBytes("x"), dir / "target");
         },
         "The file \u201ctarget\u201d couldn\u2019t be written. (No space left on device)",
         FileStep::writeFile, dir / "target", ENOSPC},
        {"a removal refused",
         [&] {
             // The refused removal leaves "file" in place, and the next case needs it there as the
             // file that stands in the way of "below".
             const ScopedFileCalls refusing(failingUnlink(EACCES));
             Updater::removeFile(dir / "file");
         },
         "Cannot remove an update file.", FileStep::removeFile, dir / "file", EACCES},
        {"a file on the way", [&] { Updater::plain(dir / "file/below"); },
         "Cannot inspect installation file.", FileStep::inspect, dir / "file/below", ENOTDIR},
        {"a missing folder to sync", [&] { Updater::syncDirectory(dir / "missing"); },
         "Cannot open update directory.", FileStep::openFolder, dir / "missing", ENOENT},
        {"a refusal no call reported", [&] { Updater::fileSHA(dir / "missing"); },
         "Installation file is missing.", FileStep::missingFile, dir / "missing", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.action();
            // Does not throw, so the loop goes on to the next case.
            ADD_FAILURE() << "no failure";
        } catch (const Error& failure) {
            EXPECT_EQ(failure.text(), c.text);
            const auto cause = fileCauseOf(failure);
            // ASSERT, because the lines below dereference the optional. A failure without a cause
            // ends the whole test here, not just the case.
            ASSERT_TRUE(cause);
            EXPECT_EQ(cause->step, c.step);
            EXPECT_EQ(cause->path, c.path);
            EXPECT_EQ(cause->error, c.error);
        }
    }
}

}  // namespace
}  // namespace velmora::test
