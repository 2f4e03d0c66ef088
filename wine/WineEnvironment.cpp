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
    result["LANG"] = "tr_TR.UTF-8";
    result["LC_ALL"] = "tr_TR.UTF-8";
    for (const char* name :
         {"WINEDLLPATH", "VK_ICD_FILENAMES", "VK_DRIVER_FILES", "DYLD_LIBRARY_PATH",
          "DYLD_FALLBACK_LIBRARY_PATH", "DYLD_FALLBACK_FRAMEWORK_PATH", "ROSETTA_X87_PATH",
          "MTL_HUD_ENABLED"}) {
        result.erase(name);
    }
    result["WINEDLLOVERRIDES"] = "d3d9=b;mscoree,mshtml=";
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
