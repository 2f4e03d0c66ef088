#include <gtest/gtest.h>
#include <stdlib.h>

#include <vector>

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
        {"WINEDLLOVERRIDES", "d3d9=b;mscoree,mshtml=;winemenubuilder.exe=d"},
        {"MTLD3D_CONFIG", "present.maxFps=60;shader.asyncCompile=false"},
        {"PATH", "/home/u/state/Runtime/wine/bin:/usr/bin:/bin:/usr/sbin:/sbin"},
    };
    EXPECT_EQ(result, expected);
}

TEST(WineEnvironment, RemovesEveryRedirectingVariableAndNoOther) {
    // Each row: an inherited variable and whether the child may still see it.
    const std::vector<std::pair<std::string, bool>> table = {
        {"WINEDLLPATH", false},
        {"VK_ICD_FILENAMES", false},
        {"VK_DRIVER_FILES", false},
        {"DYLD_LIBRARY_PATH", false},
        {"DYLD_FALLBACK_LIBRARY_PATH", false},
        {"DYLD_FALLBACK_FRAMEWORK_PATH", false},
        {"ROSETTA_X87_PATH", false},
        {"MTL_HUD_ENABLED", false},
        {"LD_PRELOAD", false},
        {"LD_LIBRARY_PATH", false},
        {"LD_AUDIT", false},
        {"WINELOADER", false},
        {"WINESERVER", false},
        {"VK_LAYER_PATH", false},
        {"VK_ADD_LAYER_PATH", false},
        {"VK_INSTANCE_LAYERS", false},
        {"LIBGL_DRIVERS_PATH", false},
        {"__EGL_VENDOR_LIBRARY_FILENAMES", false},
        {"__GLX_VENDOR_LIBRARY_NAME", false},
        {"DXVK_HUD", false},
        {"GALLIUM_HUD", false},
        {"LD_BIND_NOW", true},
        {"VK_LOADER_DEBUG", true},
        {"WINEPATH", true},
        {"DISPLAY", true},
        {"HOME", true},
    };
    for (const auto& [name, kept] : table) {
        EnvironmentMap result = wineEnvironment({{name, "x"}}, prefix, runtime);
        EXPECT_EQ(result.contains(name), kept) << name;
        // Eight entries are set whatever is inherited: the nine of the first test less HOME. A
        // kept variable makes nine, so losing or adding another entry shows here.
        EXPECT_EQ(result.size(), kept ? 9u : 8u) << name;
    }
}

TEST(WineEnvironment, WithoutAPathTheSystemDefaultFollowsTheRuntime) {
    EXPECT_EQ(wineEnvironment({}, prefix, runtime).at("PATH"),
              "/home/u/state/Runtime/wine/bin:/usr/bin:/bin");
    // A PATH that is set but empty does not count as absent: it is joined as it is, which leaves a
    // trailing colon and no system default.
    EXPECT_EQ(wineEnvironment({{"PATH", ""}}, prefix, runtime).at("PATH"),
              "/home/u/state/Runtime/wine/bin:");
}

TEST(WineEnvironment, StartsFromThisProcessEnvironment) {
    ::setenv("VELMORA_TEST_PASSTHROUGH", "a=b c", 1);
    ::setenv("MTL_HUD_ENABLED", "1", 1);
    EnvironmentMap result = environment(prefix, runtime);
    ::unsetenv("VELMORA_TEST_PASSTHROUGH");
    ::unsetenv("MTL_HUD_ENABLED");
    // The value holds an equals sign itself, so it survives only if the entry is split at the
    // first one. Both variables are already unset here, so a throwing at() cannot leave them to
    // later tests.
    EXPECT_EQ(result.at("VELMORA_TEST_PASSTHROUGH"), "a=b c");
    EXPECT_FALSE(result.contains("MTL_HUD_ENABLED"));
    EXPECT_EQ(result.at("WINEPREFIX"), prefix.string());
}

}  // namespace
}  // namespace velmora
