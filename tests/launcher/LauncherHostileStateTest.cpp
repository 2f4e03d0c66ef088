// Puts a link to a valid target, a fifo, a socket, a foreign-owned entry and a folder at every
// path the launch sequence itself reads or writes, and proves that each stops the launch with its
// documented error, that no link is followed and that nothing is written outside the state folder.
#include <cstdio>
#include <optional>

#include "tests/launcher/LauncherFixture.h"
#include "tests/support/CrashStates.h"
#include "tests/support/DiskRecorder.h"
#include "tests/support/HostileEntries.h"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;

const std::string unexpected = "Unexpected installation path ownership or type.";
const std::string noSetup =
    "Complete one successful setup with the original Iron Tide Mac app first.";
const std::string unboundedRegistry =
    "The operation couldn\u2019t be completed. (Wine font registry is not a bounded regular file "
    "error 3.)";

struct Place {
    std::string path;  // below the state folder; empty for the state folder itself
    bool folder;
    std::string refused = unexpected;  // with a fifo, a socket or a foreign entry there
    std::string linked = unexpected;   // with a link to the real entry there
    std::string withFolder = "";       // with a folder in place of a file
    // The registry's reader checks type and size only: a foreign registry is read, never written.
    std::optional<std::string> foreign = unexpected;
};

const std::vector<Place> places{
    {"", true, unexpected, "The existing game points to an unapproved external location."},
    {"setup.lock", false, unexpected, unexpected, "The existing installation lock is invalid."},
    {"launch.log", false, unexpected, unexpected, "The launch log is not a regular file."},
    {"installed-v41.json", false, unexpected, unexpected, noSetup},
    {"Prefix", true},
    {"Prefix/drive_c", true},
    {"Prefix/drive_c/Velmora", true},
    {"Runtime", true},
    {"Runtime/wine", true},
    {"Prefix/drive_c/Velmora/client-manifest.json", false, unexpected, unexpected,
     "Expected an installation file."},
    {"Prefix/system.reg", false, unboundedRegistry, unboundedRegistry, unboundedRegistry,
     std::nullopt},
};

std::optional<std::string> expected(const Place& place, Hostile kind) {
    switch (kind) {
        case Hostile::link:
            return place.linked;
        case Hostile::folder:
            return place.withFolder;
        case Hostile::foreign:
            return place.foreign;
        case Hostile::fifo:
        case Hostile::socket:
            return place.refused;
    }
    return std::nullopt;
}

class LauncherHostileStateTest : public LauncherFixture {};

TEST_F(LauncherHostileStateTest, EveryPathTheLaunchTouchesRefusesWhatIsNotAnOwnedFileOrFolder) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root to give entries to uid 65534";
    // Both exist, so that a link to them has a valid target.
    writeFile(state() / "setup.lock", "", 0600);
    writeFile(state() / "launch.log", "", 0600);
    const DiskImage installation = captureImage(state());

    std::size_t cases = 0;
    for (const Place& place : places) {
        for (Hostile kind : hostileKinds) {
            if (kind == Hostile::folder && place.folder) continue;
            SCOPED_TRACE(std::string(nameOf(kind)) + " at " +
                         (place.path.empty() ? "the state folder" : place.path));
            fs::remove_all(state());
            fs::create_directories(state());
            materialise(installation, state());
            TempDir elsewhere;
            makeHostile(kind, place.path.empty() ? state() : state() / place.path,
                        elsewhere.path());
            const DiskImage outside = captureImage(elsewhere.path());

            std::optional<LaunchEnd> end;
            std::vector<std::string> writtenOutside;
            {
                const DiskRecorder recorder(state());
                auto launcher = makeLauncher();
                end = launch(*launcher);
                writtenOutside = recorder.changedOutside();
            }
            const std::optional<std::string> text = end ? std::optional(end->text) : std::nullopt;
            EXPECT_EQ(text, expected(place, kind));
            EXPECT_EQ(captureImage(elsewhere.path()), outside) << "a link was followed";
            EXPECT_EQ(writtenOutside, std::vector<std::string>{});
            ++cases;
        }
    }
    std::printf(
        "hostile launcher state: %zu places, %zu hostile entries refused or left unfollowed\n",
        places.size(), cases);
}

}  // namespace
}  // namespace velmora::test
