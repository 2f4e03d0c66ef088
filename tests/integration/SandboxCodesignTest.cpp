// The sandbox's stand-in code-signature tool and the fixture it is generated into, as the launcher
// and the end-to-end scenarios rely on them.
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
const std::string requirement =
    R"(-R=anchor apple generic and certificate leaf[subject.OU] = "SANDBOX041")";

// Each test works on its own copy of the fixture's wine folder, so changing or deleting the bundle
// never reaches the generated fixture.
class SandboxCodesignTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The recursive copy creates only the last folder of its target, so the parents must exist
        // before it.
        fs::create_directories(runtime() / "lib/wine");
        fs::copy(fixture / "runtime/lib/wine/aarch64-unix", runtime() / "lib/wine/aarch64-unix",
                 fs::copy_options::recursive);
    }
    fs::path runtime() const { return dir / "Runtime/wine"; }
    fs::path bundle() const { return runtime() / "lib/wine/aarch64-unix/wine.app"; }

    CommandResult codesign(const std::string& requirementArgument) const {
        return runCommand({VELMORA_SANDBOX_CODESIGN, "--verify", "--strict", requirementArgument,
                           bundle().string()});
    }

    TempDir dir;
};

TEST_F(SandboxCodesignTest, CodesignAcceptsTheSealedBundleForItsTeamOnly) {
    const auto valid = codesign(requirement);
    EXPECT_EQ(valid.status, 0) << valid.err;

    // Same bundle and same form of requirement; only the team differs, so the refusal can come
    // from nothing else.
    const auto otherTeam =
        codesign(R"(-R=anchor apple generic and certificate leaf[subject.OU] = "OTHERTEAM1")");
    EXPECT_EQ(otherTeam.status, 1);
    EXPECT_EQ(otherTeam.err,
              bundle().string() +
                  ": test-requirement: code failed to satisfy specified code requirement(s)\n");

    // Leaves out --strict, which the tool demands even when the other arguments are right.
    const auto usage =
        runCommand({VELMORA_SANDBOX_CODESIGN, "--verify", requirement, bundle().string()});
    EXPECT_EQ(usage.status, 1);
    EXPECT_EQ(usage.err,
              "usage: velmora-sandbox-codesign --verify --strict -R=REQUIREMENT BUNDLE\n");
}

TEST_F(SandboxCodesignTest, CodesignRefusesAChangedUnsignedOrLinkedBundle) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;
        // What follows the bundle's path on stderr, without the line end; the loop adds both.
        std::string message;
    };
    const std::vector<Case> cases = {
        {"changed file",
         [](const fs::path& b) { writeFile(b / "Contents/Info.plist", "<plist/>"); },
         ": a sealed resource is missing or invalid"},
        {"added file", [](const fs::path& b) { writeFile(b / "Contents/Resources/extra", "x"); },
         ": a sealed resource is missing or invalid"},
        {"no seal",
         [](const fs::path& b) { fs::remove(b / "Contents/_CodeSignature/CodeResources"); },
         ": code object is not signed at all"},
        {"link inside",
         [](const fs::path& b) { fs::create_symlink("/etc/hostname", b / "Contents/link"); },
         ": " + (bundle() / "Contents/link").string() + ": not a folder or regular file"},
    };
    // Holds the bundle as it was before any case, since every case spoils the one under test.
    const TempDir pristine;
    fs::copy(bundle(), pristine / "wine.app", fs::copy_options::recursive);
    for (const auto& c : cases) {
        // Copying over the changed bundle would not do: fs::copy fails on files that exist, and an
        // added file or link would stay for the next case. remove_all deletes the link itself, not
        // the file it points to.
        fs::remove_all(bundle());
        fs::copy(pristine / "wine.app", bundle(), fs::copy_options::recursive);
        c.change(bundle());
        const auto result = codesign(requirement);
        EXPECT_EQ(result.status, 1) << c.name;
        // Compares the whole of stderr, so a case that is refused for another reason fails here,
        // although the status would be the same.
        EXPECT_EQ(result.err, bundle().string() + c.message + "\n") << c.name;
    }
}

TEST(SandboxFixtureTest, PinsAreTheDigestsOfTheGeneratedRelease) {
    std::ifstream pinsFile(fixture / "pins.json");
    const auto pins = nlohmann::json::parse(pinsFile);
    std::ifstream list(VELMORA_PIN_PATHS);
    std::size_t count = 0;
    // The count goes up once for each line read, so after the loop it is the number of listed
    // paths.
    for (std::string path; std::getline(list, path); ++count) {
        // Has to stop the test: `pins` is const, and operator[] on a const json object is
        // undefined for a key that is not there.
        ASSERT_TRUE(pins.contains(path)) << path;
        EXPECT_EQ(pins[path], Updater::fileSHA(fixture / "release-v1" / path)) << path;
    }
    EXPECT_EQ(count, 88u);
    // The loop shows only that each listed path is pinned; the equal counts show that, with no
    // path listed twice, nothing else is pinned.
    EXPECT_EQ(pins.size(), 88u);
    EXPECT_EQ(readFile(fixture / "client-manifest.sha256"),
              Updater::fileSHA(fixture / "release-v1/client-manifest.json") + "\n");
    EXPECT_EQ(readFile(fixture / "installed-v41.json"), installedMarker);
    EXPECT_TRUE(PrefixFontSetup::persistedMapping(Folder::open(fixture / "prefix")));
    EXPECT_GT(fs::file_size(fixture / "release-v1/data/HyperText/Wea209.bmp"), 10'000u);
    // Windows executables begin with these two bytes, so the generated engine.exe looks like one
    // to code that checks them.
    EXPECT_EQ(readFile(fixture / "release-v1/engine.exe").substr(0, 2), "MZ");
}

}  // namespace
}  // namespace velmora::test
