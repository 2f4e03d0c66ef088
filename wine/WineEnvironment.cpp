#include "wine/WineEnvironment.h"

#include <unistd.h>

#include <string_view>

namespace velmora {

EnvironmentMap wineEnvironment(EnvironmentMap inherited, const Location& prefix,
                               const Location& runtime) {
    EnvironmentMap result = std::move(inherited);
    result["WINEPREFIX"] = prefix.string();
    result["WINEARCH"] = "win64";
    result["WINEDEBUG"] = "-all";
    result["LANG"] = gameLocale;
    result["LC_ALL"] = gameLocale;
    for (const char* name :
         {"WINEDLLPATH", "VK_ICD_FILENAMES", "VK_DRIVER_FILES", "DYLD_LIBRARY_PATH",
          "DYLD_FALLBACK_LIBRARY_PATH", "DYLD_FALLBACK_FRAMEWORK_PATH", "ROSETTA_X87_PATH",
          "MTL_HUD_ENABLED"}) {
        result.erase(name);
    }
    // Their Linux counterparts: the dynamic loader's, Wine's own choice of loader and server, the
    // Vulkan and GL driver and layer selectors, and the overlay switches.
    for (const char* name :
         {"LD_PRELOAD", "LD_LIBRARY_PATH", "LD_AUDIT", "WINELOADER", "WINESERVER", "VK_LAYER_PATH",
          "VK_ADD_LAYER_PATH", "VK_INSTANCE_LAYERS", "LIBGL_DRIVERS_PATH",
          "__EGL_VENDOR_LIBRARY_FILENAMES", "__GLX_VENDOR_LIBRARY_NAME", "DXVK_HUD",
          "GALLIUM_HUD"}) {
        result.erase(name);
    }
    // Without winemenubuilder, Wine writes no menu entries or file types into the player's home.
    result["WINEDLLOVERRIDES"] = "d3d9=b;mscoree,mshtml=;winemenubuilder.exe=d";
    result["MTLD3D_CONFIG"] = "present.maxFps=60;shader.asyncCompile=false";
    auto path = result.find("PATH");
    const std::string inheritedPath = path != result.end() ? path->second : "/usr/bin:/bin";
    result["PATH"] = (runtime / "bin").string() + ":" + inheritedPath;
    return result;
}

EnvironmentMap processEnvironment() {
    EnvironmentMap result;
    for (char** entry = ::environ; *entry; ++entry) {
        std::string_view text(*entry);
        // Split at the first equals sign only, so "A=b=c" gives A the value "b=c".
        auto equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        result.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    return result;
}

EnvironmentMap environment(const Location& prefix, const Location& runtime) {
    return wineEnvironment(processEnvironment(), prefix, runtime);
}

}  // namespace velmora
