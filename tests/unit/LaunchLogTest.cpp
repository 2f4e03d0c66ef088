#include <gtest/gtest.h>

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
        EXPECT_EQ(logSeconds(12.3456), "12.346") << locale;
        EXPECT_EQ(logSeconds(604800.0004), "604800.000") << locale;
    }
}

TEST(LaunchLog, AppendsLinesAndLauncherLinesToWhatIsThere) {
    test::TempDir temp;
    const fs::path file = temp / "launch.log";
    test::writeFile(file, "earlier\n", 0600);
    LaunchLog log;
    log.open(file);
    EXPECT_TRUE(log.isOpen());
    log.appendLine("Checking game integrity and signed updates\u2026");
    log.commandLog("production_update_ready version=12");
    log.appendLine("two\nlines");
    EXPECT_EQ(test::readFile(file),
              "earlier\nChecking game integrity and signed updates\u2026\n"
              "launcher_r2 production_update_ready version=12\ntwo\nlines\n");
}

TEST(LaunchLog, IsCreatedPrivate) {
    test::TempDir temp;
    LaunchLog log;
    log.open(temp / "launch.log");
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
    LaunchLog log;
    EXPECT_EQ(errorText([&] { log.open(temp / "folder"); }),
              "The launch log is not a regular file.");
    fs::create_symlink(temp / "target", temp / "link");
    EXPECT_EQ(errorText([&] { log.open(temp / "link"); }),
              "Unexpected installation path ownership or type.");
    EXPECT_EQ(errorText([&] { log.open(temp / "absent/launch.log"); }),
              "Cannot open the existing launch log.");
    EXPECT_FALSE(log.isOpen());
}

}  // namespace
}  // namespace velmora
