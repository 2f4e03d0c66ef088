/*
 * Checks the launch log: how its lines and values are formed, how the file is opened, created or
 * moved aside, and what happens when a line cannot be written. Tests that need a file work in a
 * temporary folder of their own, give the log a Folder that is already open together with a file
 * name, and read the result back from disk. Failures of the system are imitated by replacing a
 * single entry of the file call table while a scope lasts, so the rest of the calls stay real.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "files/FileCalls.h"
#include "files/Folder.h"
#include "tests/support/ScopedLocale.h"
#include "tests/support/TempDir.h"
#include "wine/LaunchLog.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test::errorText;

// The launcher may run under the user's locale; a Turkish one writes decimal commas.
TEST(LaunchLog, SecondsHaveThreeDecimalsAfterAFullStopUnderAnyLocale) {
    for (const char* locale : {"C", test::turkishLocale}) {
        const test::ScopedLocale scoped(locale);
        EXPECT_EQ(logSeconds(0.5), "0.500") << locale;
        EXPECT_EQ(logSeconds(0), "0.000") << locale;
        // Values are rounded to the nearest thousandth, not cut off, and large ones get no digit
        // grouping, as 604800.000 shows.
        EXPECT_EQ(logSeconds(12.3456), "12.346") << locale;
        EXPECT_EQ(logSeconds(604800.0004), "604800.000") << locale;
    }
}

TEST(LaunchLog, AppendsLinesAndLauncherLinesToWhatIsThere) {
    test::TempDir temp;
    const fs::path file = temp / "launch.log";
    test::writeFile(file, "earlier\n", 0600);
    LaunchLog log;
    log.open(Folder::open(temp.path()), "launch.log");
    EXPECT_TRUE(log.isOpen());
    log.appendLine("Checking game integrity and signed updates\u2026");
    log.commandLog("production_update_ready version=12");
    // appendLine adds a line end and leaves the text alone, so this one call makes two lines.
    // commandLog also puts launcher_r2 and a space in front.
    log.appendLine("two\nlines");
    EXPECT_EQ(test::readFile(file),
              "earlier\nChecking game integrity and signed updates\u2026\n"
              "launcher_r2 production_update_ready version=12\ntwo\nlines\n");
}

// A log with a second name may be a file elsewhere that the launcher's lines would reach: it is
// replaced by a new file of the launcher's own, and the other file keeps what it held.
TEST(LaunchLog, ALogWithASecondNameIsReplacedByANewFile) {
    test::TempDir temp;
    const fs::path outside = temp / "outside.txt";
    test::writeFile(outside, "not the launcher's\n", 0600);
    // A hard link is a second name for the same file, so a line appended through launch.log would
    // show up in outside.txt.
    ASSERT_EQ(::link(outside.c_str(), (temp / "launch.log").c_str()), 0);
    LaunchLog log;
    log.open(Folder::open(temp.path()), "launch.log");
    log.commandLog("session");
    EXPECT_EQ(test::readFile(outside), "not the launcher's\n");
    EXPECT_EQ(test::readFile(temp / "launch.log"), "launcher_r2 session\n");
    struct stat status {};
    ASSERT_EQ(::lstat((temp / "launch.log").c_str(), &status), 0);
    EXPECT_EQ(status.st_nlink, 1u);
}

TEST(LaunchLog, IsCreatedPrivate) {
    test::TempDir temp;
    LaunchLog log;
    log.open(Folder::open(temp.path()), "launch.log");
    EXPECT_EQ(test::permissionsOf(temp / "launch.log"), 0600u);
}

TEST(LaunchLog, ANotOpenLogWritesNothing) {
    LaunchLog log;
    EXPECT_FALSE(log.isOpen());
    EXPECT_EQ(log.descriptor(), -1);
    log.commandLog("nothing");
    log.appendLine("nothing");
}

TEST(LaunchLog, RefusesAFolderALinkAndAnUnopenablePath) {
    test::TempDir temp;
    fs::create_directory(temp / "folder");
    // Opened before openat is replaced further down, so the refusal there comes from opening the
    // log and not the folder.
    const Folder folder = Folder::open(temp.path());
    LaunchLog log;
    EXPECT_EQ(errorText([&] { log.open(folder, "folder"); }),
              "The launch log is not a regular file.");
    // The target does not exist, so an open that followed the link could create a file there. The
    // link gets another message than the folder does.
    fs::create_symlink(temp / "target", temp / "link");
    EXPECT_EQ(errorText([&] { log.open(folder, "link"); }),
              "Unexpected installation path ownership or type.");
    {
        FileCalls calls = FileCalls::system();
        // The comma sets errno first and then yields -1, the way the system call reports a
        // failure.
        calls.openat = [](int, const char*, int, mode_t) { return errno = EACCES, -1; };
        const ScopedFileCalls refusing(calls);
        EXPECT_EQ(errorText([&] { log.open(folder, "launch.log"); }),
                  "Cannot open the existing launch log.");
    }
    EXPECT_FALSE(log.isOpen());
}

TEST(LaunchLog, QuotedValuesStayOnOneLineAndReadBack) {
    // Quotes and backslashes get a backslash, line end, carriage return and tab their short
    // escapes, and other control characters \x with two hex digits; characters beyond ASCII stay
    // as they are. The length 14 is given because a string built from the literal alone would end
    // at its zero byte, after "nul".
    const std::pair<std::string, std::string> cases[] = {
        {"Update signature failed.", "\"Update signature failed.\""},
        {"", "\"\""},
        {"say \"no\"", "\"say \\\"no\\\"\""},
        {"C:\\Velmora", "\"C:\\\\Velmora\""},
        {"two\nlines\r\tand a tab", "\"two\\nlines\\r\\tand a tab\""},
        {std::string("nul\0bell\a del\x7f", 14), "\"nul\\x00bell\\x07 del\\x7f\""},
        {"The file \u201cx\u201d couldn\u2019t be read.",
         "\"The file \u201cx\u201d couldn\u2019t be read.\""},
    };
    for (const auto& [text, quoted] : cases) {
        SCOPED_TRACE(quoted);
        EXPECT_EQ(logQuoted(text), quoted);
    }
}

TEST(LaunchLog, SessionFieldsTellVersionProfileOriginTheTimeInUtcAndThePid) {
    // Under a zone far from UTC, the time is still UTC.
    const char* zone = std::getenv("TZ");
    // Copied because the setenv below may invalidate the pointer that getenv returned.
    const std::string previous = zone ? zone : "";
    ::setenv("TZ", "Asia/Kathmandu", 1);
    ::tzset();
    // 1767225600 is the start of 2026 in UTC, and 13 hours, 5 minutes and 9 seconds are added to
    // it. Kathmandu is 5 hours 45 minutes ahead, so a local time would read 18:50:09 and fail the
    // check.
    const std::string fields =
        sessionFields({.version = "41.0.0",
                       .profile = "sandbox",
                       .origin = "https://localhost:47462/updates/production-v1/",
                       .time = 1'767'225'600 + 3600 * 13 + 60 * 5 + 9,
                       .pid = 4242});
    // The zone is put back before the check, for the tests that follow. A TZ that was unset is
    // removed again, as an empty value is not the same as none.
    if (zone) {
        ::setenv("TZ", previous.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
    EXPECT_EQ(fields,
              "version=41.0.0 profile=sandbox "
              "origin=https://localhost:47462/updates/production-v1/ time=2026-01-01T13:05:09Z "
              "pid=4242");
}

// What a launch finds and what rotation leaves: the log is moved aside only when it is past the
// size, and then replaces what was beside it; the new log starts empty.
TEST(LaunchLog, MovesALogPastItsSizeToOneOlderGenerationAtTheStartOfALaunch) {
    constexpr std::int64_t size = LaunchLog::rotationSize;
    struct Case {
        std::string name;
        std::optional<std::int64_t> logSize;  // nothing: no log yet
        bool olderThere;
        bool rotated;
    };
    // The limit itself still counts as small enough: a log of exactly that size stays, and one
    // byte more moves it aside.
    const Case cases[] = {
        {"NoLog", std::nullopt, false, false},
        {"Small", 100, true, false},
        {"AtTheSize", size, true, false},
        {"PastTheSize", size + 1, false, true},
        {"PastTheSizeOverAnOlderOne", size + 1, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir temp;
        const fs::path file = temp / "launch.log";
        const fs::path older = temp / "launch.log.1";
        if (c.olderThere) test::writeFile(older, "the generation before\n", 0600);
        if (c.logSize) {
            test::writeFile(file, "first line\n", 0600);
            // Fills the file up with zero bytes to the wanted size; its first line still tells
            // which file it is after a move.
            fs::resize_file(file, static_cast<std::uintmax_t>(*c.logSize));
        }
        LaunchLog log;
        log.open(Folder::open(temp.path()), "launch.log", LaunchLog::rotationSize);
        log.commandLog("session of this launch");
        const std::string thisLaunch = "launcher_r2 session of this launch\n";
        if (c.rotated) {
            EXPECT_EQ(test::readFile(file), thisLaunch);
            EXPECT_EQ(fs::file_size(older), static_cast<std::uintmax_t>(*c.logSize));
            EXPECT_TRUE(test::readFile(older).starts_with("first line\n"));
        } else {
            // Without a move the file grows by this launch's line alone: 100 bytes become 135, and
            // a missing log counts as 0.
            EXPECT_EQ(fs::file_size(file),
                      static_cast<std::uintmax_t>(c.logSize.value_or(0)) + thisLaunch.size());
            EXPECT_EQ(fs::exists(older), c.olderThere);
            if (c.olderThere) {
                EXPECT_EQ(test::readFile(older), "the generation before\n");
            }
        }
        EXPECT_EQ(test::permissionsOf(file), 0600u);
    }
}

TEST(LaunchLog, RotationAndOpeningHappenInTheFolderHeldNotAtThePathAgain) {
    test::TempDir temp;
    const fs::path state = temp / "state";
    fs::create_directory(state);
    test::writeFile(state / "launch.log", "old\n", 0600);
    fs::resize_file(state / "launch.log", LaunchLog::rotationSize + 1);
    // The older generation's place holds a link to a file elsewhere: the link is replaced, what it
    // points at stays as it was.
    test::writeFile(temp / "elsewhere", "not a log\n");
    fs::create_symlink(temp / "elsewhere", state / "launch.log.1");
    const Folder held = Folder::open(state);
    // Once the state folder is held, it is swapped for another one behind its path.
    fs::rename(state, temp / "held");
    // The path now names a new, empty folder, while held still refers to the first one, reachable
    // as temp/held. Work that went by the path would land here.
    fs::create_directory(state);
    LaunchLog log;
    log.open(held, "launch.log", LaunchLog::rotationSize);
    log.commandLog("session");
    EXPECT_FALSE(fs::exists(state / "launch.log"));
    EXPECT_EQ(test::readFile(temp / "held/launch.log"), "launcher_r2 session\n");
    EXPECT_EQ(fs::file_size(temp / "held/launch.log.1"), LaunchLog::rotationSize + 1);
    EXPECT_FALSE(fs::is_symlink(temp / "held/launch.log.1"));
    EXPECT_EQ(test::readFile(temp / "elsewhere"), "not a log\n");
}

TEST(LaunchLog, ALineThatCannotBeWrittenIsReportedOnceOnStandardError) {
    test::TempDir temp;
    LaunchLog log;
    log.open(Folder::open(temp.path()), "launch.log");
    log.commandLog("written");
    {
        // The disk fills up: nothing more reaches the file.
        FileCalls calls = FileCalls::system();
        // This fails for every descriptor, standard error included, so the report captured below
        // has to get out by another way than this call.
        calls.write = [](int, const void*, size_t) -> ssize_t {
            errno = ENOSPC;
            return -1;
        };
        const ScopedFileCalls full(calls);
        ::testing::internal::CaptureStderr();
        log.commandLog("launch_failed stage=game");
        log.appendLine("Preparation timed out.");
        // Two lines are lost but one report comes out. It quotes the first lost line with its
        // prefix.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "velmora-launcher: cannot write the launch log (No space left on device); lines "
                  "are missing from it from this one on: launcher_r2 launch_failed stage=game\n");
    }
    // A short write loses the rest of its line: reported only the first time, too.
    FileCalls calls = FileCalls::system();
    calls.write = [](int fd, const void* data, size_t size) -> ssize_t {
        return ::write(fd, data, size / 2);
    };
    const ScopedFileCalls shortened(calls);
    ::testing::internal::CaptureStderr();
    log.commandLog("end stage=game");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // Only the beginning is compared, since part of the shortened line may stand behind it.
    EXPECT_TRUE(test::readFile(temp / "launch.log").starts_with("launcher_r2 written\n"));
}

TEST(LaunchLog, AShortWriteIsReportedAsALostLine) {
    test::TempDir temp;
    LaunchLog log;
    log.open(Folder::open(temp.path()), "launch.log");
    FileCalls calls = FileCalls::system();
    calls.write = [](int fd, const void* data, size_t size) -> ssize_t {
        return ::write(fd, data, size / 2);
    };
    const ScopedFileCalls shortened(calls);
    ::testing::internal::CaptureStderr();
    log.commandLog("session");
    // The shortened write sets no errno, so the log itself has to supply the reason, no space
    // left. This log is a new one that has not reported yet, so its first loss is told.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "velmora-launcher: cannot write the launch log (No space left on device); lines are "
              "missing from it from this one on: launcher_r2 session\n");
}

}  // namespace
}  // namespace velmora
