/*
 * Checks the small answers taken from the host: machine type, locales, system version, home folder
 * and uptime. Expected values are fixed where they do not depend on the machine, and otherwise
 * only relations between answers are tested. The home folder tests change the process environment,
 * so ScopedHome restores it.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "platform/posix/HomeFolder.h"
#include "platform/posix/SystemHostFacts.h"
#include "platform/posix/Uptime.h"

namespace velmora {
namespace {

TEST(SystemHostFacts, OnlyA64BitArmMachineCountsAsArm64) {
    EXPECT_EQ(arm64FromMachine("aarch64"), 1);
    EXPECT_EQ(arm64FromMachine("arm64"), 1);
    EXPECT_EQ(arm64FromMachine("x86_64"), 0);
    EXPECT_EQ(arm64FromMachine("armv7l"), 0);
    EXPECT_EQ(arm64FromMachine(""), 0);
}

TEST(SystemHostFacts, KnowsWhichLocalesExist) {
    const SystemHostFacts host;
    EXPECT_TRUE(host.hasLocale("C"));
    EXPECT_TRUE(host.hasLocale("C.UTF-8"));
    EXPECT_FALSE(host.hasLocale("xx_XX.UTF-8"));
    // A locale name that climbs out of a folder must not count as a locale merely because such a
    // file exists.
    EXPECT_FALSE(host.hasLocale("../../etc/passwd"));
}

TEST(SystemHostFacts, ThereIsNoMacOSVersionHere) {
    SystemVersion version = SystemHostFacts().systemVersion();
    EXPECT_EQ(version.major, 0);
    EXPECT_EQ(version.minor, 0);
    EXPECT_EQ(version.patch, 0);
}

// Sets or removes HOME for one test and puts the old value back.
class ScopedHome {
  public:
    explicit ScopedHome(const char* value) {
        // The value is copied, since the pointer from getenv may stop being valid once setenv or
        // unsetenv runs.
        if (const char* old = ::getenv("HOME")) previous_ = old;
        value ? ::setenv("HOME", value, 1) : ::unsetenv("HOME");
    }
    // An empty optional means HOME was not set before, so it is removed again and not left as an
    // empty string.
    ~ScopedHome() { previous_ ? ::setenv("HOME", previous_->c_str(), 1) : ::unsetenv("HOME"); }

  private:
    std::optional<std::string> previous_;
};

TEST(HomeFolder, HomeComesFirst) {
    ScopedHome home("/somewhere/else");
    EXPECT_EQ(homeFolder(), "/somewhere/else");
}

TEST(HomeFolder, WithoutHomeThePasswordDatabaseAnswers) {
    std::filesystem::path fromDatabase;
    {
        ScopedHome home(nullptr);
        fromDatabase = homeFolder();
    }
    EXPECT_TRUE(fromDatabase.is_absolute()) << fromDatabase;
    // An empty HOME counts as unset, so the answer must equal the one obtained without the
    // variable.
    ScopedHome empty("");
    EXPECT_EQ(homeFolder(), fromDatabase);
}

TEST(Uptime, NeverGoesBackwards) {
    double first = uptimeSeconds();
    double second = uptimeSeconds();
    EXPECT_GT(first, 0);
    // Two quick readings may be equal, so a strict comparison would fail at times.
    EXPECT_GE(second, first);
}

}  // namespace
}  // namespace velmora
