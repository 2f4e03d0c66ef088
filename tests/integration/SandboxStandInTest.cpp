// The sandbox's stand-ins for the Wine runtime and the code-signature tool, and the fixture they
// are generated into, as the launcher and the end-to-end scenarios rely on them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "install/InstallationConstants.h"
#include "tests/support/Command.h"
#include "tests/support/TempDir.h"
#include "wine/PrefixFontSetup.h"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;
using Updater = ProductionGameUpdater;

const fs::path fixture = VELMORA_SANDBOX_DIR;
const std::string requirement = R"(-R=anchor apple generic and certificate leaf[subject.OU] = "SANDBOX041")";

class SandboxStandInTest : public ::testing::Test {
protected:
    // The whole runtime is copied, because the tests need both bin/wine and the bundle under lib.
    // The prefix gets just the game's folder, which must exist before env can change into it.
    void SetUp() override {
        fs::create_directories(runtime().parent_path());
        fs::copy(fixture / "runtime", runtime(), fs::copy_options::recursive);
        fs::create_directories(gameFolder());
        writeFile(gameFolder() / "engine.exe", "MZ");
    }
    fs::path runtime() const { return dir / "Runtime/wine"; }
    fs::path prefix() const { return dir / "Prefix"; }
    fs::path gameFolder() const { return prefix() / "drive_c/Velmora"; }
    fs::path bundle() const { return runtime() / "lib/wine/aarch64-unix/wine.app"; }

    // The bundle is the copy inside this test's runtime, which a test may have changed just before
    // the call.
    CommandResult codesign(const std::string& requirementArgument) const {
        return runCommand({VELMORA_SANDBOX_CODESIGN, "--verify", "--strict", requirementArgument, bundle().string()});
    }

    // The stand-in game started as the launcher starts it, without a display, plus `extra`
    // variables and in place of the game's arguments `arguments` when given.
    CommandResult wine(const std::vector<std::string>& extra,
                       std::vector<std::string> arguments = {"C:\\Velmora\\engine.exe", "/load", "english"}) const {
        std::vector<std::string> command = {"/usr/bin/env", "-i", "-C", gameFolder().string(),
                                            "WINEPREFIX=" + prefix().string(),
                                            "WINEARCH=win64",
                                            "WINEDEBUG=-all",
                                            "LANG=tr_TR.UTF-8",
                                            "LC_ALL=tr_TR.UTF-8",
                                            "WINEDLLOVERRIDES=d3d9=b;mscoree,mshtml=",
                                            "MTLD3D_CONFIG=present.maxFps=60;shader.asyncCompile=false",
                                            "PATH=" + (runtime() / "bin").string() + ":/usr/bin:/bin",
                                            "SANDBOX_GAME_SECONDS=0"};
        // A variable given twice takes its later value, so WINEARCH=win32 in `extra` replaces the
        // win64 above.
        command.insert(command.end(), extra.begin(), extra.end());
        command.push_back((runtime() / "bin/wine").string());
        command.insert(command.end(), arguments.begin(), arguments.end());
        return runCommand(command);
    }

    TempDir dir;
};

TEST_F(SandboxStandInTest, CodesignAcceptsTheSealedBundleForItsTeamOnly) {
    const auto valid = codesign(requirement);
    EXPECT_EQ(valid.status, 0) << valid.err;

    // Only the team differs from the accepted call, so the failure is one of the requirement, with
    // the bundle still intact.
    const auto otherTeam = codesign(R"(-R=anchor apple generic and certificate leaf[subject.OU] = "OTHERTEAM1")");
    EXPECT_EQ(otherTeam.status, 1);
    EXPECT_EQ(otherTeam.err, bundle().string() + ": test-requirement: code failed to satisfy specified code requirement(s)\n");

    // --strict is left out, which brings the usage text. Since the status is 1 here as well, the
    // text is what tells a wrong call from a refused bundle.
    const auto usage = runCommand({VELMORA_SANDBOX_CODESIGN, "--verify", requirement, bundle().string()});
    EXPECT_EQ(usage.status, 1);
    EXPECT_EQ(usage.err, "usage: velmora-sandbox-codesign --verify --strict -R=REQUIREMENT BUNDLE\n");
}

TEST_F(SandboxStandInTest, CodesignRefusesAChangedUnsignedOrLinkedBundle) {
    // The tool's error is the bundle's path followed by `message`, so a case states only the
    // second part.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;
        std::string message;
    };
    // The first two cases break the seal by changing and by adding a file, and both give the same
    // message. Removing the seal makes the bundle count as unsigned, and a link is refused by its
    // own path, whatever it points to.
    const std::vector<Case> cases = {
        {"changed file", [](const fs::path& b) { writeFile(b / "Contents/Info.plist", "<plist/>"); },
         ": a sealed resource is missing or invalid"},
        {"added file", [](const fs::path& b) { writeFile(b / "Contents/Resources/extra", "x"); },
         ": a sealed resource is missing or invalid"},
        {"no seal", [](const fs::path& b) { fs::remove(b / "Contents/_CodeSignature/CodeResources"); },
         ": code object is not signed at all"},
        {"link inside", [](const fs::path& b) { fs::create_symlink("/etc/hostname", b / "Contents/link"); },
         ": " + (bundle() / "Contents/link").string() + ": not a folder or regular file"},
    };
    // The intact copy is taken before the loop and put back for each case. Without that, a later
    // case could fail because of the damage done by an earlier one.
    const TempDir pristine;
    fs::copy(bundle(), pristine / "wine.app", fs::copy_options::recursive);
    for (const auto& c : cases) {
        // Clears the place for the copy, which does not overwrite existing files and would not
        // remove an added one.
        fs::remove_all(bundle());
        fs::copy(pristine / "wine.app", bundle(), fs::copy_options::recursive);
        c.change(bundle());
        const auto result = codesign(requirement);
        EXPECT_EQ(result.status, 1) << c.name;
        EXPECT_EQ(result.err, bundle().string() + c.message + "\n") << c.name;
    }
}

TEST_F(SandboxStandInTest, WineEndsAsTheScenarioAsks) {
    // The signals give 128 plus their number, 137 and 143. Signal 15 is asked for together with a
    // window size, so that combination is covered as well.
    const std::vector<std::pair<std::vector<std::string>, int>> cases = {
        {{}, 0},
        {{"SANDBOX_GAME_EXIT=1"}, 1},
        {{"SANDBOX_GAME_EXIT=signal:9"}, 128 + 9},
        {{"SANDBOX_GAME_EXIT=signal:15", "SANDBOX_GAME_WINDOW=640x480"}, 128 + 15},
        {{"SANDBOX_GAME_WINDOW=none"}, 0},
    };
    for (const auto& [variables, status] : cases) {
        const auto result = wine(variables);
        EXPECT_EQ(result.status, status) << variables.size();
        // Only the first line is compared here; what follows it is left open.
        EXPECT_EQ(result.out.substr(0, result.out.find('\n')), "Vesperine 41 (Iron Tide) starting, language english");
        // Searched for and not compared as a whole, because stderr can hold other lines too, such
        // as the one about the missing display checked below.
        EXPECT_NE(result.err.find("wine: prefix " + prefix().string() + " (win64), starting C:\\Velmora\\engine.exe\n"),
                  std::string::npos);
    }
    EXPECT_NE(wine({}).err.find("wine: no DISPLAY is set; running without a window\n"), std::string::npos);
}

TEST_F(SandboxStandInTest, WineRefusesAStartTheRealRuntimeWouldNot) {
    // Each entry holds the extra variables, the arguments and the full error text. An empty
    // argument list stands for the normal arguments, so that only the first entry has to spell out
    // its own.
    const std::vector<std::tuple<std::vector<std::string>, std::vector<std::string>, std::string>> cases = {
        {{}, {"C:\\Velmora\\engine.exe", "/load"},
         "wine: arguments \"C:\\Velmora\\engine.exe\" \"/load\" are not \"C:\\Velmora\\engine.exe\" \"/load\" \"english\"\n"},
        {{"WINEARCH=win32"}, {}, "wine: WINEARCH is \"win32\", expected \"win64\"\n"},
        {{"MTL_HUD_ENABLED=1"}, {}, "wine: MTL_HUD_ENABLED must not be set\n"},
        {{"PATH=/usr/bin:/bin"}, {},
         "wine: PATH \"/usr/bin:/bin\" does not start with " + fs::canonical(runtime() / "bin").string() + "\n"},
        {{"SANDBOX_GAME_EXIT=crash"}, {}, "wine: SANDBOX_GAME_EXIT has a malformed value \"crash\"\n"},
        {{"SANDBOX_GAME_WINDOW=big"}, {}, "wine: SANDBOX_GAME_WINDOW has a malformed value \"big\"\n"},
    };
    for (const auto& [variables, arguments, message] : cases) {
        // An empty list must not be handed on: it would replace the default arguments, and wine
        // would be started with none.
        const auto result = arguments.empty() ? wine(variables) : wine(variables, arguments);
        // A refused start has its own status, 2, which none of the endings above uses.
        EXPECT_EQ(result.status, 2) << message;
        EXPECT_EQ(result.err, message);
    }
}

// Checks the generated fixture as a whole: the release against its pins, and the manifest's
// digest, the marker and the registry file against what the launcher's own code expects of them.
TEST(SandboxFixtureTest, PinsAreTheDigestsOfTheGeneratedRelease) {
    std::ifstream pinsFile(fixture / "pins.json");
    const auto pins = nlohmann::json::parse(pinsFile);
    std::ifstream list(VELMORA_PIN_PATHS);
    std::size_t count = 0;
    // Reads one path a line. A path without a pin stops the test at once, while a wrong digest is
    // noted and the loop goes on to the next file.
    for (std::string path; std::getline(list, path); ++count) {
        ASSERT_TRUE(pins.contains(path)) << path;
        EXPECT_EQ(pins[path], Updater::fileSHA(fixture / "release-v1" / path)) << path;
    }
    // Counting the lines catches a list that is missing or cut short, for which the loop would
    // check too little and still pass.
    EXPECT_EQ(count, 88u);
    EXPECT_EQ(pins.size(), 88u);
    EXPECT_EQ(readFile(fixture / "client-manifest.sha256"),
              Updater::fileSHA(fixture / "release-v1/client-manifest.json") + "\n");
    EXPECT_EQ(readFile(fixture / "installed-v41.json"), installedMarker);
    // The font mapping is looked for in the bytes of the registry file itself; no prefix is opened
    // for it.
    EXPECT_TRUE(PrefixFontSetup::containsMapping(toBytes(readFile(fixture / "system.reg"))));
    EXPECT_GT(fs::file_size(fixture / "release-v1/data/HyperText/Wea209.bmp"), 10'000u);
    // The generated game must be larger than 3,000,000 bytes, unlike the two-byte file that SetUp
    // writes for the tests above.
    EXPECT_GT(fs::file_size(fixture / "release-v1/engine.exe"), 3'000'000u);
}

}  // namespace
}  // namespace velmora::test
