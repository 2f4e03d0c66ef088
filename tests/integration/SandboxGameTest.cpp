// The sandbox's Windows game under the installation's real Wine, started as the launcher starts
// it: it ends as the scenario asks, and refuses a start that the launcher would never make.
#include <gtest/gtest.h>

#include <filesystem>
#include <utility>

#include "tests/support/Command.h"
#include "tests/support/TempDir.h"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;

// The build tree is taken as the parent of the sandbox folder; the installation script gets it as
// VELMORA_BUILD_DIR.
const fs::path buildTree = fs::path(VELMORA_SANDBOX_DIR).parent_path();
const std::vector<std::string> gameArguments = {"C:\\Velmora\\engine.exe", "/load", "english"};

class SandboxGameTest : public ::testing::Test {
  protected:
    // Runs once for the whole suite, so the tests share one installation. If the script fails, the
    // assertion returns early and state stays null, which SetUp then reports in every test.
    static void SetUpTestSuite() {
        home = new TempDir;
        const auto made =
            runCommand({"/usr/bin/env", "VELMORA_BUILD_DIR=" + buildTree.string(), "bash",
                        VELMORA_SOURCE_DIR "/sandbox/make-installation", home->path().string()});
        ASSERT_EQ(made.status, 0) << made.err;
        // The script's first output line is the path of the installation's state folder; the cut
        // leaves out the newline and whatever follows it.
        state = new fs::path(made.out.substr(0, made.out.find('\n')));
    }
    // Wine's server outlives the game for a few seconds; it must not outlive the folder.
    static void TearDownTestSuite() {
        // state is null when the setup failed, and then there is no prefix whose server could be
        // stopped.
        if (state)
            runCommand({"/usr/bin/env", "WINEPREFIX=" + (*state / "Prefix").string(),
                        (*state / "Runtime/wine/bin/wineserver").string(), "-k"});
        delete std::exchange(state, nullptr);
        delete std::exchange(home, nullptr);
    }
    // A fatal failure here keeps the test body from running, so neither game() nor a test
    // dereferences a null state.
    void SetUp() override {
        ASSERT_NE(state, nullptr) << "no sandbox installation to run the game in";
    }

    // The game as the launcher starts it, without a display; `extra` variables come after the
    // launcher's, so they override them, and `folder` and `arguments` replace the launcher's.
    static CommandResult game(const std::vector<std::string>& extra,
                              const std::vector<std::string>& arguments = gameArguments,
                              const fs::path& folder = *state / "Prefix/drive_c/Velmora") {
        // env -i starts from an empty environment, so nothing from the machine running the tests
        // leaks into the game, and -C sets its working folder.
        std::vector<std::string> command = {
            "/usr/bin/env",
            "-i",
            "-C",
            folder.string(),
            "HOME=" + home->path().string(),
            "WINEPREFIX=" + (*state / "Prefix").string(),
            "WINEARCH=win64",
            "WINEDEBUG=-all",
            "LANG=tr_TR.UTF-8",
            "LC_ALL=tr_TR.UTF-8",
            "WINEDLLOVERRIDES=d3d9=b;mscoree,mshtml=;winemenubuilder.exe=d",
            "MTLD3D_CONFIG=present.maxFps=60;shader.asyncCompile=false",
            "PATH=" + (*state / "Runtime/wine/bin").string() + ":/usr/bin:/bin",
            "SANDBOX_GAME_SECONDS=0",
            "SANDBOX_GAME_WINDOW=none"};
        // These must stand before the path of wine: env takes assignments up to the first word
        // that isn't one and runs that word as the program.
        command.insert(command.end(), extra.begin(), extra.end());
        command.push_back((*state / "Runtime/wine/bin/wine").string());
        command.insert(command.end(), arguments.begin(), arguments.end());
        return runCommand(command);
    }

    static TempDir* home;
    static fs::path* state;
};

TempDir* SandboxGameTest::home = nullptr;
fs::path* SandboxGameTest::state = nullptr;

TEST_F(SandboxGameTest, EndsAsTheScenarioAsks) {
    // Each row pairs extra variables with the expected status. An end by signal is expected as 128
    // plus its number, so signal:9 gives 137 and signal:15 gives 143.
    const std::vector<std::pair<std::vector<std::string>, int>> cases = {
        {{}, 0},
        {{"SANDBOX_GAME_EXIT=3"}, 3},
        {{"SANDBOX_GAME_EXIT=255"}, 255},
        {{"SANDBOX_GAME_EXIT=signal:9"}, 128 + 9},
        // Wine would turn a SIGTERM of its own into an ordinary exit.
        {{"SANDBOX_GAME_EXIT=signal:15"}, 128 + 15},
    };
    for (const auto& [variables, status] : cases) {
        const auto result = game(variables);
        EXPECT_EQ(result.status, status) << (variables.empty() ? "default" : variables[0]) << "\n"
                                         << result.err;
        // The output is the same in every row, so the closing line must be printed even when the
        // game then ends by a signal.
        EXPECT_EQ(result.out,
                  "Vesperine 41 (Iron Tide) starting, language english\n"
                  "renderer: mtld3d, present.maxFps=60\n"
                  "Vesperine ended\n");
    }
}

TEST_F(SandboxGameTest, WithoutADisplayItRunsWithoutAWindow) {
    // Overrides the launcher-like default SANDBOX_GAME_WINDOW=none, so the game tries to make a
    // window; without a display that must cost a message on stderr, not the exit status.
    const auto result = game({"SANDBOX_GAME_WINDOW=640x480"});
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.err.find("engine.exe: no window could be made"), std::string::npos)
        << result.err;
}

TEST_F(SandboxGameTest, RefusesAStartTheLauncherWouldNeverMake) {
    struct Case {
        std::vector<std::string> variables;
        std::vector<std::string> arguments;
        fs::path folder;
        std::string message;
    };
    // The right folder, which the rows about other mistakes pass so that each row has a single
    // thing wrong.
    const fs::path gameFolder = *state / "Prefix/drive_c/Velmora";
    const std::vector<Case> cases = {
        {{},
         {"C:\\Velmora\\engine.exe", "/load"},
         gameFolder,
         "engine.exe: command line \"C:\\Velmora\\engine.exe\" /load is not "
         "C:\\Velmora\\engine.exe /load english\n"},
        {{},
         gameArguments,
         *state / "Prefix/drive_c",
         "engine.exe: working folder C:\\ is not C:\\Velmora\n"},
        {{"LANG=en_US.UTF-8"},
         gameArguments,
         gameFolder,
         "engine.exe: LANG is \"en_US.UTF-8\", expected \"tr_TR.UTF-8\"\n"},
        {{"WINEDLLOVERRIDES=d3d9=n"},
         gameArguments,
         gameFolder,
         "engine.exe: WINEDLLOVERRIDES is \"d3d9=n\", expected "
         "\"d3d9=b;mscoree,mshtml=;winemenubuilder.exe=d\"\n"},
        {{"MTL_HUD_ENABLED=1"},
         gameArguments,
         gameFolder,
         "engine.exe: MTL_HUD_ENABLED must not be set\n"},
        {{"GALLIUM_HUD=fps"},
         gameArguments,
         gameFolder,
         "engine.exe: GALLIUM_HUD must not be set\n"},
        {{"SANDBOX_GAME_EXIT=crash"},
         gameArguments,
         gameFolder,
         "engine.exe: SANDBOX_GAME_EXIT has a malformed value \"crash\"\n"},
        {{"SANDBOX_GAME_WINDOW=big"},
         gameArguments,
         gameFolder,
         "engine.exe: SANDBOX_GAME_WINDOW has a malformed value \"big\"\n"},
        {{"SANDBOX_GAME_ON_CLOSE=exit-after:soon"},
         gameArguments,
         gameFolder,
         "engine.exe: SANDBOX_GAME_ON_CLOSE has a malformed value \"exit-after:soon\"\n"},
    };
    for (const auto& c : cases) {
        const auto result = game(c.variables, c.arguments, c.folder);
        // A refusal has its own status, 2, and comes before the game's first line of output.
        // Comparing stderr as a whole also catches stray messages from Wine.
        EXPECT_EQ(result.status, 2) << c.message;
        EXPECT_EQ(result.err, c.message);
        EXPECT_EQ(result.out, "");
    }
}

}  // namespace
}  // namespace velmora::test
