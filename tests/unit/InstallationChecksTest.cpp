/*
 * Runs the launch checks one at a time against simulated host facts, a fake list of running
 * applications and real files in temporary folders. Each check is called through errorText, so a
 * pass and a failure are compared the same way, as a text. The fixtures lay out a state that
 * passes, and the cases then spoil it step by step, which shows what each message answers to.
 * Checks that look beneath the state folder get a Folder opened anew for each call, while the
 * setup and Wine executable checks take a path.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "install/InstallationChecks.h"
#include "platform/SimulatedHostFacts.h"
#include "tests/support/TempDir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test::errorText;
using test::writeFile;

// What errorText answers when the call raises nothing. It has to equal that helper's own wording,
// or each case expected to pass would fail.
const std::string passed = "(no error)";
// Shared by the setup and marker checks: a missing state folder, a missing marker and a marker of
// the wrong length all end in this message.
const std::string setupFirst =
    "Complete one successful setup with the original Iron Tide Mac app first.";

TEST(HostCheck, NeedsArm64AndVersion26Point4OrLater) {
    const std::string refused = "This Mac client requires Apple silicon and macOS 26.4 or later.";
    struct Case {
        std::int32_t arm64;
        SystemVersion version;
        std::string expected;
    };
    // The parts of the version count as numbers, from the left: 26.10.0 passes although "10" sorts
    // before "4" as text, and 26.3.99 is refused because a high last part does not make up for a 3
    // in the middle. The arm64 fact must be exactly 1, so 2 is refused even with version 27.
    for (const Case& c : {
             Case{1, {26, 4, 0}, passed},
             Case{1, {26, 4, 9}, passed},
             Case{1, {26, 10, 0}, passed},
             Case{1, {27, 0, 0}, passed},
             Case{1, {26, 3, 99}, refused},
             Case{1, {25, 9, 0}, refused},
             Case{0, {27, 0, 0}, refused},
             Case{2, {27, 0, 0}, refused},
             Case{1, {0, 0, 0}, refused},
         }) {
        SimulatedHostFacts host(c.arm64, c.version);
        EXPECT_EQ(errorText([&] { checkHost(host); }), c.expected)
            << c.arm64 << " " << c.version.major << "." << c.version.minor;
    }
}

// Only the two facts that the cases vary are real here. The executable is unknown and the window
// actions do nothing, so a verdict can rest on nothing but the process identifier and whether it
// has ended.
class FakeApplication : public RunningApplication {
  public:
    FakeApplication(pid_t pid, bool terminated) : pid_(pid), terminated_(terminated) {}
    pid_t processIdentifier() const override { return pid_; }
    bool isTerminated() const override { return terminated_; }
    std::optional<fs::path> executable() const override { return std::nullopt; }
    void hide() override {}
    void unhide() override {}
    void activateAllWindows() override {}
    int closeWindows() override { return 0; }

  private:
    pid_t pid_;
    bool terminated_;
};

// Hands out the same list whatever identifier it is asked for, and notes that identifier. As it
// filters nothing itself, a test has to look at askedFor to know that the right application was
// asked about.
class FakeWorkspace : public Workspace {
  public:
    std::vector<std::shared_ptr<RunningApplication>> listed;
    std::string askedFor;

    std::vector<std::shared_ptr<RunningApplication>> runningApplications(
        const std::string& bundleIdentifier) override {
        askedFor = bundleIdentifier;
        return listed;
    }
    std::shared_ptr<RunningApplication> application(pid_t) override { return nullptr; }
    void reveal(const fs::path&, std::function<void(bool)>) override {}
    bool openURL(const std::string&) override { return false; }
    void yieldActivation(RunningApplication&) override {}
};

TEST(EarlierApplicationCheck, OnlyAnotherLiveInstanceStopsTheLaunch) {
    const std::string refused =
        "Quit the existing Velmora app before starting the updated launcher.";
    const pid_t own = 100;
    struct Case {
        std::vector<std::pair<pid_t, bool>> listed;  // pid, terminated
        std::string expected;
    };
    // The launcher finds itself in the list too, so its own identifier must not count, and neither
    // must an instance that has ended. The last case holds both of these before the live 300, so
    // the check has to go on past them to refuse.
    for (const Case& c : {
             Case{{}, passed},
             Case{{{200, true}}, passed},
             Case{{{own, false}}, passed},
             Case{{{200, false}}, refused},
             Case{{{own, false}, {200, true}, {300, false}}, refused},
         }) {
        FakeWorkspace workspace;
        for (auto [pid, terminated] : c.listed) {
            workspace.listed.push_back(std::make_shared<FakeApplication>(pid, terminated));
        }
        EXPECT_EQ(errorText([&] { checkEarlierApplication(workspace, "a.b.c", own); }), c.expected)
            << c.listed.size();
        EXPECT_EQ(workspace.askedFor, "a.b.c");
    }
}

// An absent folder asks for setup, while a file in its place gets a message about the type: the
// two must stay distinguishable.
TEST(SetupCheck, TheStateFolderMustBeAnOwnedFolder) {
    test::TempDir temp;
    EXPECT_EQ(errorText([&] { checkSetup(temp.path()); }), passed);
    EXPECT_EQ(errorText([&] { checkSetup(temp / "absent"); }), setupFirst);
    writeFile(temp / "file", "x");
    EXPECT_EQ(errorText([&] { checkSetup(temp / "file"); }), "Expected an installation directory.");
}

// The marker does not exist until a test writes it. Its path is built from temp, so temp must stay
// declared before it.
class MarkerCheck : public ::testing::Test {
  protected:
    test::TempDir temp;
    InstallationConstants constants;
    fs::path marker = temp / "installed-v41.json";
    std::string check() {
        return errorText([&] { checkMarker(Folder::open(temp.path()), constants.oldMarker); });
    }
};

// The cases that follow build on both facts: cutting the text at 132 bytes takes away exactly the
// final newline.
TEST_F(MarkerCheck, TheBuiltInMarkerIs133Bytes) {
    EXPECT_EQ(constants.oldMarker.size(), 133u);
    EXPECT_EQ(constants.oldMarker.back(), '\n');
}

TEST_F(MarkerCheck, OnlyTheExactBytesPass) {
    const std::string exact(asText(constants.oldMarker));
    std::string changedByte = exact;
    changedByte[20] = '3';
    // Dropping the newline leaves 132 bytes and the inserted space makes 133 again. The length is
    // therefore right and only the bytes differ, which gives the mismatch message; 132 or 134
    // bytes ask for setup instead.
    std::string reordered = exact.substr(0, 132);
    reordered.insert(1, 1, ' ');
    struct Case {
        std::string content;
        std::string expected;
    };
    for (const Case& c : {
             Case{exact, passed},
             Case{changedByte, "The original Iron Tide installation marker does not match."},
             Case{exact.substr(0, 132), setupFirst},
             Case{exact + "\n", setupFirst},
             Case{reordered, "The original Iron Tide installation marker does not match."},
         }) {
        writeFile(marker, c.content);
        EXPECT_EQ(check(), c.expected) << c.content;
    }
}

TEST_F(MarkerCheck, AMissingMarkerOrAFolderAsksForSetup) {
    EXPECT_EQ(check(), setupFirst);
    fs::create_directory(marker);
    EXPECT_EQ(check(), setupFirst);
}

// The file behind the link holds the exact marker, so its content would pass. It is the link that
// is refused, with a message other than the one for a missing marker.
TEST_F(MarkerCheck, ALinkFailsInTheFilePrimitives) {
    writeFile(temp / "real", asText(constants.oldMarker));
    fs::create_symlink(temp / "real", marker);
    EXPECT_EQ(check(), "Unexpected installation path ownership or type.");
}

// A state folder with everything the checks after the lock look at.
class InstalledState : public ::testing::Test {
  protected:
    // Knows no mount for any path, so the mounts of the machine running the tests play no part.
    class NoMounts : public Mounts {
      public:
        std::optional<MountFacts> query(const fs::path&) override { return std::nullopt; }
    };

    test::TempDir temp;
    NoMounts mounts;
    InstallationLocations locations{temp / "home", mounts};

    // The state folder is stored first because the game and runtime paths lie beneath it. Creating
    // the game and bin folders also creates their parents, among them the prefix, drive_c and
    // Runtime, which the folder check looks for as well.
    InstalledState() {
        locations.storeResolvedState(temp / "state");
        fs::create_directories(locations.game());
        fs::create_directories(locations.runtime() / "bin");
        writeFile(locations.runtime() / "bin/wine-real", "#!/bin/sh\n", 0755);
        fs::create_symlink("wine-real", locations.runtime() / "bin/wine");
    }

    // The state folder as the launch sequence holds it once it has checked it.
    Folder state() const { return Folder::open(locations.state()); }
};

TEST_F(InstalledState, EveryInstallationFolderMustBeThere) {
    EXPECT_EQ(errorText([&] { checkFolders(state()); }), passed);
    const std::string missing = "The installed game or Wine runtime is missing.";
    // Inner folders go before the ones that hold them, so each round still finds something to
    // remove. Nothing is put back between rounds.
    for (const fs::path& folder :
         {locations.runtime(), locations.state() / "Runtime", locations.game(),
          locations.prefix() / "drive_c", locations.prefix()}) {
        fs::remove_all(folder);
        EXPECT_EQ(errorText([&] { checkFolders(state()); }), missing) << folder;
    }
}

TEST_F(InstalledState, AFileWhereAFolderBelongsFailsInTheFilePrimitives) {
    fs::remove_all(locations.runtime());
    writeFile(locations.runtime(), "x");
    EXPECT_EQ(errorText([&] { checkFolders(state()); }), "Expected an installation directory.");
}

// Beneath the held state folder no link is followed, wherever it stands on the way.
TEST_F(InstalledState, ALinkOnTheWayIsRefusedAsTheLinkItself) {
    // The whole prefix moves out of the state folder and stays complete behind the link, so a
    // check that followed the link would find its folders there.
    const fs::path moved = temp / "prefix-elsewhere";
    fs::rename(locations.prefix(), moved);
    fs::create_directory_symlink(moved, locations.prefix());
    const std::string unexpected = "Unexpected installation path ownership or type.";
    writeFile(moved / "drive_c/Velmora/client-manifest.json", "{}");
    EXPECT_EQ(errorText([&] { checkFolders(state()); }), unexpected);
    // The digest is that of no bytes, which the manifest's "{}" does not match. Had the link been
    // followed, the message would be the one about the unsupported release.
    EXPECT_EQ(errorText([&] { checkManifest(state(), ProductionGameUpdater::sha({})); }),
              unexpected);
    EXPECT_EQ(errorText([&] { checkFontMapping(state()); }), unexpected);
}

TEST_F(InstalledState, TheManifestMustBeTheSupportedRelease) {
    const fs::path manifest = locations.game() / "client-manifest.json";
    const std::string content = "{\"release\":41}";
    const std::string digest = ProductionGameUpdater::sha(toBytes(content));
    writeFile(manifest, content);
    EXPECT_EQ(errorText([&] { checkManifest(state(), digest); }), passed);
    // One added space leaves the JSON's meaning as it was but changes the digest, and the digest
    // decides.
    writeFile(manifest, content + " ");
    EXPECT_EQ(errorText([&] { checkManifest(state(), digest); }),
              "The existing client is not the supported Iron Tide release.");
    fs::remove(manifest);
    EXPECT_EQ(errorText([&] { checkManifest(state(), digest); }), "Installation file is missing.");
}

TEST_F(InstalledState, TheFontCheckAsksForTheOriginalAppWhenTheMappingIsMissing) {
    // Registry files write a backslash in a key as two, hence four in the literal. The first line
    // names the section and the second is the mapping itself.
    const std::string reg =
        "[Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion\\\\FontSubstitutes] 1700000000\n"
        "\"Tahoma,0\"=\"Tahoma,162\"\n";
    const std::string missing =
        "Open the original Iron Tide app to finish setting up the existing Wine prefix.";
    EXPECT_EQ(errorText([&] { checkFontMapping(state()); }), missing);
    writeFile(locations.prefix() / "system.reg", reg);
    EXPECT_EQ(errorText([&] { checkFontMapping(state()); }), passed);
    // Appends what follows the first newline, so the mapping stands twice in its section. A
    // repeated mapping is treated like a missing one.
    writeFile(locations.prefix() / "system.reg", reg + reg.substr(reg.find('\n') + 1));
    EXPECT_EQ(errorText([&] { checkFontMapping(state()); }), missing);
}

TEST_F(InstalledState, TheWineExecutableMustLieInsideTheRuntime) {
    const std::string unavailable = "The existing Wine executable is unavailable.";
    const fs::path wine = locations.runtime() / "bin/wine";
    EXPECT_EQ(errorText([&] { checkWineExecutable(locations.runtime()); }), passed);

    // A link to a program outside the runtime is refused even though it runs.
    fs::remove(wine);
    fs::create_symlink("/bin/sh", wine);
    EXPECT_EQ(errorText([&] { checkWineExecutable(locations.runtime()); }), unavailable);

    // So is a way out and back in through "..", which standardising exposes.
    fs::remove(wine);
    writeFile(locations.state() / "Runtime/wine-copy", "#!/bin/sh\n", 0755);
    // From bin, the first ".." reaches the runtime and the second the Runtime folder around it,
    // where wine-copy lies. The copy is executable, so its place alone gets it refused.
    fs::create_symlink("../../wine-copy", wine);
    EXPECT_EQ(errorText([&] { checkWineExecutable(locations.runtime()); }), unavailable);

    fs::remove(wine);
    // The place is right this time and only the permission to execute is lacking.
    writeFile(wine, "not executable", 0644);
    EXPECT_EQ(errorText([&] { checkWineExecutable(locations.runtime()); }), unavailable);

    fs::remove(wine);
    EXPECT_EQ(errorText([&] { checkWineExecutable(locations.runtime()); }), unavailable);
    // A folder normally carries execute bits, so testing for those alone would let it through.
    fs::create_directory(wine);
    EXPECT_EQ(errorText([&] { checkWineExecutable(locations.runtime()); }), unavailable);
}

// The runtime as the launcher names it from the home folder, with bin/wine linked to the loader
// inside it as the runtime ships it.
TEST(WineExecutableCheck, PassesHoweverTheHomeFolderIsWrittenOrReached) {
    class NoMounts : public Mounts {
      public:
        std::optional<MountFacts> query(const fs::path&) override { return std::nullopt; }
    };
    const struct {
        std::string name;
        std::function<fs::path(const fs::path& temp)> home;  // makes the layout, answers the home
    } layouts[] = {
        {"a plain home folder", [](const fs::path& t) { return t / "home"; }},
        {"a home folder reached through a link",
         [](const fs::path& t) {
             fs::create_directories(t / "disk/home");
             fs::create_directory_symlink(t / "disk/home", t / "home");
             return t / "home";
         }},
        {"a home folder written with //",
         [](const fs::path& t) { return fs::path(t.native() + "//home"); }},
        {"a home folder written with /./", [](const fs::path& t) { return t / "." / "home"; }},
        {"a Velmora folder that is a link",
         [](const fs::path& t) {
             fs::create_directories(t / "elsewhere/Velmora");
             fs::create_directories(t / "home/Library/Application Support");
             fs::create_directory_symlink(t / "elsewhere/Velmora",
                                          t / "home/Library/Application Support/Velmora");
             return t / "home";
         }},
    };
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.name);
        test::TempDir temp;
        NoMounts mounts;
        // The layout is made while this argument is evaluated, so its links stand before any
        // runtime folder is created through them. No resolved state is stored here, so the runtime
        // path comes from the home folder.
        const InstallationLocations locations(layout.home(temp.path()), mounts);
        const fs::path runtime = locations.runtime();
        fs::create_directories(runtime / "bin");
        fs::create_directories(runtime / "lib/wine");
        test::writeFile(runtime / "lib/wine/wine", "#!/bin/sh\n", 0755);
        // Climbs with ".." as the refused link to wine-copy does, but only one level, which ends
        // at lib/wine/wine inside the runtime. A ".." in a link is thus no reason to refuse it.
        fs::create_symlink("../lib/wine/wine", runtime / "bin/wine");
        EXPECT_EQ(errorText([&] { checkWineExecutable(runtime); }), "(no error)");

        // Still refused in that layout: a loader outside the runtime.
        fs::remove(runtime / "bin/wine");
        fs::create_symlink("/bin/sh", runtime / "bin/wine");
        EXPECT_EQ(errorText([&] { checkWineExecutable(runtime); }),
                  "The existing Wine executable is unavailable.");
    }
}

}  // namespace
}  // namespace velmora
