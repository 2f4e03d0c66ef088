/*
 * Compares the process's arguments, environment and working folder with fixed values and collects
 * a readable line for each mismatch. The helpers append to one shared list instead of stopping, so
 * a single run reports several problems at once, in the order of the checks. Nothing is changed
 * and filesystem errors are not thrown by the queries; they take an error code and a failed one
 * generally shows up as an unmet need.
 */
#include "sandbox/wine/Expectations.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>

namespace velmora::sandbox {

namespace fs = std::filesystem;

namespace {

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    // Unset and empty look the same to callers; the check of forbidden variables needs the
    // difference and so calls getenv itself.
    return value ? value : "";
}

// Variables that would redirect the runtime's libraries, drivers or diagnostics.
constexpr const char* foreign[] = {"WINEDLLPATH",
                                   "VK_ICD_FILENAMES",
                                   "VK_DRIVER_FILES",
                                   "DYLD_LIBRARY_PATH",
                                   "DYLD_FALLBACK_LIBRARY_PATH",
                                   "DYLD_FALLBACK_FRAMEWORK_PATH",
                                   "ROSETTA_X87_PATH",
                                   "MTL_HUD_ENABLED"};

void expectEqual(std::vector<std::string>& unmet, const char* name, const std::string& wanted) {
    if (variable(name) != wanted) {
        unmet.push_back(std::string(name) + " is \"" + variable(name) + "\", expected \"" + wanted + "\"");
    }
}

void expectPrefix(std::vector<std::string>& unmet) {
    const fs::path prefix = variable("WINEPREFIX");
    std::error_code error;
    if (prefix.empty() || !prefix.is_absolute() || !fs::is_directory(prefix / "drive_c", error)) {
        unmet.push_back("WINEPREFIX \"" + prefix.string() + "\" is not a prefix with drive_c");
        // The checks below build on the prefix, so without a usable one they would only add
        // follow-on complaints.
        return;
    }
    const fs::path game = prefix / "drive_c" / "Velmora";
    if (!fs::is_regular_file(game / "engine.exe", error)) {
        unmet.push_back("C:\\Velmora\\engine.exe does not exist in " + game.string());
    }
    // Both sides are resolved first, so a working folder reached through a symbolic link still
    // matches.
    if (fs::weakly_canonical(fs::current_path(error), error) != fs::weakly_canonical(game, error)) {
        unmet.push_back("working folder is not C:\\Velmora (" + game.string() + ")");
    }
}

// The runtime's own bin folder leads the search path, so its helpers win over the system's.
void expectPath(std::vector<std::string>& unmet) {
    const std::string path = variable("PATH");
    // Without a colon, find gives npos and substr takes the whole string. For
    // "/opt/rt/bin:/usr/bin" the first entry is "/opt/rt/bin".
    const fs::path first = path.substr(0, path.find(':'));
    std::error_code error;
    const fs::path bin = fs::read_symlink("/proc/self/exe", error).parent_path();
    // The link to the running executable is already a resolved path, so only the PATH entry is
    // canonicalized. At least one further entry must follow it.
    if (path.find(':') == std::string::npos || fs::weakly_canonical(first, error) != bin) {
        unmet.push_back("PATH \"" + path + "\" does not start with " + bin.string());
    }
}

}  // namespace

std::vector<std::string> unmetExpectations(const std::vector<std::string>& arguments) {
    std::vector<std::string> unmet;
    // The program name is not part of the list; count, order and spelling must all match exactly.
    if (arguments != std::vector<std::string>{"C:\\Velmora\\engine.exe", "/load", "english"}) {
        std::string given;
        for (const auto& argument : arguments) given += " \"" + argument + "\"";
        unmet.push_back("arguments" + given + " are not \"C:\\Velmora\\engine.exe\" \"/load\" \"english\"");
    }
    expectPrefix(unmet);
    expectEqual(unmet, "WINEARCH", "win64");
    expectEqual(unmet, "WINEDEBUG", "-all");
    expectEqual(unmet, "LANG", "tr_TR.UTF-8");
    expectEqual(unmet, "LC_ALL", "tr_TR.UTF-8");
    expectEqual(unmet, "WINEDLLOVERRIDES", "d3d9=b;mscoree,mshtml=");
    expectEqual(unmet, "MTLD3D_CONFIG", "present.maxFps=60;shader.asyncCompile=false");
    expectPath(unmet);
    for (const char* name : foreign) {
        // A variable set to an empty string counts as set here.
        if (std::getenv(name)) unmet.push_back(std::string(name) + " must not be set");
    }
    return unmet;
}

}  // namespace velmora::sandbox
