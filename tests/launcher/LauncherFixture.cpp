/*
 * Builds a small but complete installation in a temporary folder and runs the launcher over it
 * with the desktop and the update stage faked. The constructor writes the files and default
 * scripts; a test then swaps scripts or members and obtains a launcher from makeLauncher() or
 * startLauncher(). With the first, launch() runs the sequence on the calling thread and turns an
 * error into a LaunchEnd. With the second, the sequence runs on its own thread and the test pumps
 * events while it waits. Afterwards log() and lockFree() examine what the launch left in the state
 * folder.
 */
#include "tests/launcher/LauncherFixture.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <regex>

#include "velmora/Build.h"
#include "velmora/Profile.h"

// Fontconfig keeps one cache allocation for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer looks this function up by its C name and skips leaks whose stack matches the
    // pattern.
    return "leak:libfontconfig\n";
}

namespace velmora::test {

namespace {

const std::string manifest = "{\"client\":\"iron-tide\",\"release\":41}\n";
// Four backslashes here become two in the file, which is how Wine's registry format writes a
// single one in a key name.
const std::string registry =
    "WINE REGISTRY Version 2\n\n"
    "[Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion\\\\FontSubstitutes] 1765000000\n"
    "\"Tahoma,0\"=\"Tahoma,162\"\n";

void script(const std::filesystem::path& path, const std::string& body) {
    writeFile(path, "#!/bin/sh\n" + body + "\n", 0755);
}

}  // namespace

void ensureApplication() {
    if (QApplication::instance()) return;
    // Qt reads the platform while the application is constructed, so this has to come first. An
    // empty value is treated like an unset one.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication keeps a reference to argc and the argv pointers for its whole life, so these
    // must outlive this call.
    static int argc = 1;
    static char name[] = "velmora-gui-tests";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

// The condition is tested before the clock, so one that already holds succeeds even with a limit
// of 0 seconds.
bool processEventsUntil(const std::function<bool()>& done, double seconds) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > seconds * 1000) return false;
        // Returns early when nothing is pending, so 20 ms is an upper limit for one round and not
        // a pause.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// A failed ASSERT leaves only this function; the calling test carries on.
void press(QPushButton* button) {
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(button);
    ASSERT_NE(reader, nullptr);
    ASSERT_NE(reader->actionInterface(), nullptr);
    reader->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // The press shows as a click does: the button goes down, and the click comes as it rises.
    ASSERT_TRUE(processEventsUntil([&] { return !button->isDown(); }));
}

// The time and pid are the placeholders log() substitutes, so the result can be compared with its
// text directly.
std::string sessionLine(const std::string& kind) {
    return "launcher_r2 " + kind + " version=" + std::string(build::version) +
           " profile=" + std::string(build::profile) +
           " origin=" + profile::installationConstants().updateOrigin + " time=T pid=P\n";
}

void PrintTo(const LaunchEnd& end, std::ostream* out) {
    *out << "code " << end.code << ": \"" << end.text << "\"";
}

LauncherFixture::LauncherFixture() : constants(profile::installationConstants()) {
    ensureApplication();
    const std::filesystem::path state = this->state();
    writeFile(state / "installed-v41.json", std::string(asText(constants.oldMarker)), 0644);
    writeFile(state / "Prefix/system.reg", registry);
    writeFile(state / "Prefix/drive_c/Velmora/client-manifest.json", manifest);
    // Hashing the manifest written above keeps the expected value in step when its text is edited.
    constants.stockManifest = ProductionGameUpdater::sha(toBytes(manifest));
    std::filesystem::create_directories(runtime() / "lib/wine/aarch64-unix/wine.app");
    game("exit 0");
    // Must name the same path that codesign() writes its script to.
    constants.codesignTool = dir / "tools/codesign";
    codesign("exit 0");
    approved.folder = (dir / "Volumes/mac4/Orn/ClientState/Standalone-V41-IronTide-ARM-1").string();
    approved.mountPoint = (dir / "Volumes/mac4").string();
    update = [](const UpdateRequest&) -> std::int64_t { return 0; };
}

LauncherFixture::~LauncherFixture() = default;

std::filesystem::path LauncherFixture::state() const {
    return home / std::string(InstallationLocations::canonicalRelative);
}

void LauncherFixture::game(const std::string& body) {
    script(runtime() / "bin/wine", body);
}

void LauncherFixture::codesign(const std::string& body) {
    script(dir / "tools/codesign", body);
}

std::unique_ptr<ArmStandaloneLauncher> LauncherFixture::makeLauncher() {
    return makeLauncher(DesktopServices{workspace, windows, events, notifications});
}

std::unique_ptr<ArmStandaloneLauncher> LauncherFixture::makeLauncher(DesktopServices desktop) {
    auto launcher = unshownLauncher(desktop);
    // As in the application: the window exists before the launch sequence runs.
    launcher->showWindow();
    return launcher;
}

// Returns while the launch may still be running, so results are awaited with processEventsUntil()
// and not read at once.
std::unique_ptr<ArmStandaloneLauncher> LauncherFixture::startLauncher() {
    auto launcher = unshownLauncher(DesktopServices{workspace, windows, events, notifications});
    launcher->attach(*qApp);
    launcher->applicationDidFinishLaunching();
    return launcher;
}

std::unique_ptr<ArmStandaloneLauncher> LauncherFixture::unshownLauncher(DesktopServices desktop) {
    // The update lambda looks up the fixture's member on each call, so a test may replace it after
    // making the launcher. It also captures the fixture, which must therefore outlive the
    // launcher.
    return std::make_unique<ArmStandaloneLauncher>(ArmStandaloneLauncher::Dependencies{
        .constants = constants,
        .home = home,
        .host = host,
        .mounts = mounts,
        .desktop = desktop,
        .update = [this](const UpdateRequest& request) { return update(request); },
        .approved = approved,
    });
}

std::optional<LaunchEnd> LauncherFixture::launch(ArmStandaloneLauncher& launcher) {
    std::optional<LaunchEnd> end;
    try {
        launcher.start();
    } catch (const Error& error) {
        // An Error that is not a LauncherError has no code of its own and is reported as -1.
        // Exceptions of other types pass through to the test.
        auto* launcherError = dynamic_cast<const LauncherError*>(&error);
        end = LaunchEnd{launcherError ? launcherError->code() : -1, error.text()};
        launcher.failed(error);
    }
    // Delivers what the launch queued for this thread before the test looks at the window or the
    // fakes.
    QCoreApplication::processEvents();
    return end;
}

bool LauncherFixture::lockFree() const {
    // Without O_CREAT a missing lock file answers false and is not created. A flock belongs to the
    // open file, so this new descriptor conflicts even with a lock held in this same process;
    // closing it releases whatever was taken.
    int fd = ::open((state() / "setup.lock").c_str(), O_RDWR | O_CLOEXEC);
    const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0) ::close(fd);
    return free;
}

std::string LauncherFixture::log() const {
    const std::filesystem::path file = state() / "launch.log";
    // The status is that of the entry itself, so a link at this path gives "(none)" even when its
    // target is a regular file.
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(file))) return "(none)";
    std::string text = readFile(file);
    text = std::regex_replace(text, std::regex("pid=[0-9]+"), "pid=P");
    text = std::regex_replace(text, std::regex(" time=[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}Z "),
                              " time=T ");
    // Exactly three decimals are matched: elapsed_s=12.345 becomes elapsed_s=T.
    return std::regex_replace(text, std::regex("elapsed_s=[0-9]+\\.[0-9]{3}"), "elapsed_s=T");
}

}  // namespace velmora::test
