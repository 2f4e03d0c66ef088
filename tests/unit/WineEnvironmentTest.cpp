#include <gtest/gtest.h>
#include <stdlib.h>

#include "wine/WineEnvironment.h"

namespace velmora {
namespace {

const Location prefix = "/home/u/state/Prefix";
const Location runtime = "/home/u/state/Runtime/wine";

TEST(WineEnvironment, SetsTheFixedValuesOverInheritedOnes) {
    EnvironmentMap result = wineEnvironment({{"WINEDLLOVERRIDES", "mine"},
                                             {"LANG", "en_US.UTF-8"},
                                             {"WINEDEBUG", "+all"},
                                             {"HOME", "/home/u"},
                                             {"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"}},
                                            prefix, runtime);
    EnvironmentMap expected{
        {"HOME", "/home/u"},
        {"WINEPREFIX", "/home/u/state/Prefix"},
        {"WINEARCH", "win64"},
        {"WINEDEBUG", "-all"},
        {"LANG", "tr_TR.UTF-8"},
        {"LC_ALL", "tr_TR.UTF-8"},
        {"WINEDLLOVERRIDES", "d3d9=b;mscoree,mshtml="},
        {"MTLD3D_CONFIG", "present.maxFps=60;shader.asyncCompile=false"},
        {"PATH", "/home/u/state/Runtime/wine/bin:/usr/bin:/bin:/usr/sbin:/sbin"},
    };
    EXPECT_EQ(result, expected);
}

TEST(WineEnvironment, RemovesEveryRedirectingVariable) {
    EnvironmentMap inherited{{"KEEP", "1"}};
    for (const char* name :
         {"WINEDLLPATH", "VK_ICD_FILENAMES", "VK_DRIVER_FILES", "DYLD_LIBRARY_PATH",
          "DYLD_FALLBACK_LIBRARY_PATH", "DYLD_FALLBACK_FRAMEWORK_PATH", "ROSETTA_X87_PATH",
          "MTL_HUD_ENABLED"}) {
        inherited[name] = "x";
    }
    EnvironmentMap result = wineEnvironment(inherited, prefix, runtime);
    EXPECT_EQ(result.size(), 9u);
    EXPECT_EQ(result.at("KEEP"), "1");
    for (const char* name :
         {"WINEDLLPATH", "VK_ICD_FILENAMES", "VK_DRIVER_FILES", "DYLD_LIBRARY_PATH",
          "DYLD_FALLBACK_LIBRARY_PATH", "DYLD_FALLBACK_FRAMEWORK_PATH", "ROSETTA_X87_PATH",
          "MTL_HUD_ENABLED"}) {
        EXPECT_FALSE(result.contains(name)) << name;
    }
}

TEST(WineEnvironment, WithoutAPathTheSystemDefaultFollowsTheRuntime) {
    EXPECT_EQ(wineEnvironment({}, prefix, runtime).at("PATH"),
              "/home/u/state/Runtime/wine/bin:/usr/bin:/bin");
    EXPECT_EQ(wineEnvironment({{"PATH", ""}}, prefix, runtime).at("PATH"),
              "/home/u/state/Runtime/wine/bin:");
}

TEST(WineEnvironment, StartsFromThisProcessEnvironment) {
    ::setenv("VELMORA_TEST_PASSTHROUGH", "a=b c", 1);
    ::setenv("MTL_HUD_ENABLED", "1", 1);
    EnvironmentMap result = environment(prefix, runtime);
    ::unsetenv("VELMORA_TEST_PASSTHROUGH");
    ::unsetenv("MTL_HUD_ENABLED");
    EXPECT_EQ(result.at("VELMORA_TEST_PASSTHROUGH"), "a=b c");
    EXPECT_FALSE(result.contains("MTL_HUD_ENABLED"));
    EXPECT_EQ(result.at("WINEPREFIX"), prefix.string());
}

}  // namespace
}  // namespace velmora
