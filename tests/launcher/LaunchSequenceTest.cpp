/*
 * Runs whole launches against a prepared installation and checks how each one ends: by its code
 * and message, by the exact log and by what the window shows. A table first breaks one step of the
 * launch at a time; single tests then cover the update stage, cancelling, the handed-over launch
 * and the installation lock. The last part closes the launcher while a shell script plays the
 * game, and follows the close request, the player's choice, termination and kill. There the launch
 * runs beside the Qt event loop, so a test waits for the game to run and to listen before it acts.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QTimer>
#include <regex>
#include <thread>

#include "tests/launcher/ExpectedLog.h"
#include "tests/launcher/LauncherFixture.h"

namespace velmora::test {
namespace {

// Fails every open of one file of the installation with EACCES.
FileCalls failingOpenOf(const std::string& name) {
    FileCalls calls = FileCalls::system();
    // The initializer of the capture copies the system's `openat` before the assignment replaces
    // it, so the wrapper calls the real function and not itself. Both captures are copies because
    // the wrapper outlives this function.
    calls.openat = [name, openat = calls.openat](int folder, const char* path, int flags,
                                                 mode_t mode) {
        // Only the last path component is compared, so the match does not depend on the folder
        // descriptor the caller opens from.
        if (std::filesystem::path(path).filename() == name) {
            errno = EACCES;
            return -1;
        }
        return openat(folder, path, flags, mode);
    };
    return calls;
}

// Moves the state folder to the approved external place and leaves the link in the default place.
void moveToApprovedDisk(LauncherFixture& test) {
    std::filesystem::create_directories(std::filesystem::path(test.approved.folder).parent_path());
    // A rename keeps the same files under a new path, so descriptors and locks already held on
    // them stay valid. What changes is the place the default path leads to.
    std::filesystem::rename(test.state(), test.approved.folder);
    std::filesystem::create_directory_symlink(test.approved.folder, test.state());
    // The mount has to look approved as well; otherwise a launch would stop at the unapproved
    // location and the rows about a changed disk would test the wrong refusal.
    test.mounts.answer = MountFacts{"apfs", test.approved.mountPoint};
}

struct FailureRow {
    // Not an aggregate: GCC 12 at -O3 warns, wrongly, that a braced table of aggregate rows may
    // destroy uninitialized strings.
    FailureRow(std::string name, std::function<void(LauncherFixture&)> arrange, LaunchEnd end,
               std::string log)
        : name(std::move(name)),
          arrange(std::move(arrange)),
          end(std::move(end)),
          log(std::move(log)) {}

    std::string name;
    // Runs on the fixture before the launcher is made, and breaks the one thing the row is about.
    std::function<void(LauncherFixture&)> arrange;
    LaunchEnd end;
    // The whole expected log, or "(none)" where the launch must stop before it has a log to write
    // to.
    std::string log;
};

// GoogleTest finds this overload by argument lookup and prints the row's name in its messages,
// where it would otherwise dump the object's bytes.
void PrintTo(const FailureRow& row, std::ostream* out) {
    *out << row.name;
}

class LaunchFailureTest : public LauncherFixture,
                          public ::testing::WithParamInterface<FailureRow> {};

TEST_P(LaunchFailureTest, StopsWithItsMessageAndLogsOnlyOnceTheLogIsOpen) {
    GetParam().arrange(*this);
    auto launcher = makeLauncher();
    EXPECT_EQ(launch(*launcher), GetParam().end);
    EXPECT_EQ(log(), GetParam().log);
}

// The rows follow the order of the launch, so each expected log shows how far it came: nothing at
// first, then `opened`, the signature, the update stage and at last the game. A new row belongs
// where its step runs. Most refusals end with code 3, some errors with -1, and a game that fails
// passes on its own exit code or signal number.
const FailureRow failureRows[] = {
    {"HostCheck",
     [](LauncherFixture& t) {
         // Version 26.3.9 is below 26.4 although its last part is high, so the parts must be
         // compared in order, the minor number before the patch.
         t.host.version = {26, 3, 9};
     },
     {3, "This Mac client requires Apple silicon and macOS 26.4 or later."},
     "(none)"},
    {"NoStateFolder",
     [](LauncherFixture& t) { std::filesystem::remove_all(t.state()); },
     {3, "Complete one successful setup with the original Iron Tide Mac app first."},
     "(none)"},
    {"EarlierApplicationRunning",
     [](LauncherFixture& t) {
         t.workspace.byIdentifier[t.constants.appID] = {t.workspace.add(4242, "/Applications/old")};
     },
     {3, "Quit the existing Velmora app before starting the updated launcher."},
     "(none)"},
    {"UnapprovedLink",
     [](LauncherFixture& t) {
         // The folder's contents stay intact, so the place the link leads to is the sole reason
         // for the refusal.
         std::filesystem::rename(t.state(), t.dir / "elsewhere");
         std::filesystem::create_directory_symlink(t.dir / "elsewhere", t.state());
     },
     {3, "The existing game points to an unapproved external location."},
     "(none)"},
    {"LockIsAFolder",
     [](LauncherFixture& t) { std::filesystem::create_directory(t.state() / "setup.lock"); },
     {3, "The existing installation lock is invalid."},
     "(none)"},
    {"LockIsALink",
     [](LauncherFixture& t) {
         // The link's target does not exist. The lock must be refused for being a link, not
         // followed and created at the other end.
         std::filesystem::create_symlink(t.dir / "other.lock", t.state() / "setup.lock");
     },
     {-1, "Unexpected installation path ownership or type."},
     "(none)"},
    {"LockCannotBeOpened",
     [](LauncherFixture& t) {
         // The fixture owns the replacement, so it stays in force after this function returns and
         // through the launch.
         t.failingFileCalls = std::make_unique<ScopedFileCalls>(failingOpenOf("setup.lock"));
     },
     {3, "Cannot open the installation lock."},
     "(none)"},
    {"DiskChangedAfterTheLock",
     [](LauncherFixture& t) {
         // The move happens at the moment the launch asks the desktop for running applications.
         // The new place would be accepted in a launch that began there; what stops this one is
         // that it differs from the place found earlier.
         t.workspace.onRunningApplications = [&t] {
             t.workspace.onRunningApplications = nullptr;
             moveToApprovedDisk(t);
         };
     },
     {3, "The game disk changed during initialization."},
     "(none)"},
    {"LogIsAFolder",
     [](LauncherFixture& t) { std::filesystem::create_directory(t.state() / "launch.log"); },
     {3, "The launch log is not a regular file."},
     "(none)"},
    {"LogCannotBeOpened",
     [](LauncherFixture& t) {
         t.failingFileCalls = std::make_unique<ScopedFileCalls>(failingOpenOf("launch.log"));
     },
     {3, "Cannot open the existing launch log."},
     "(none)"},
    {"MarkerDiffers",
     [](LauncherFixture& t) {
         // One changed character at the same length shows that the marker's content is compared
         // and not just its presence or size.
         std::string marker(asText(t.constants.oldMarker));
         marker[12] = '2';
         writeFile(t.state() / "installed-v41.json", marker);
     },
     {3, "The original Iron Tide installation marker does not match."},
     opened + failedLine("The original Iron Tide installation marker does not match.")},
    {"RuntimeMissing",
     [](LauncherFixture& t) { std::filesystem::remove_all(t.runtime()); },
     {3, "The installed game or Wine runtime is missing."},
     opened + failedLine("The installed game or Wine runtime is missing.")},
    {"ForeignManifest",
     [](LauncherFixture& t) {
         // Valid JSON that describes nothing: the file is there and readable, but it is not the
         // supported release's manifest.
         writeFile(t.state() / "Prefix/drive_c/Velmora/client-manifest.json", "{}\n");
     },
     {3, "The existing client is not the supported Iron Tide release."},
     opened + failedLine("The existing client is not the supported Iron Tide release.")},
    {"FontMappingMissing",
     [](LauncherFixture& t) {
         // A registry file with its header but no font mapping stands for a prefix whose setup was
         // not finished.
         writeFile(t.state() / "Prefix/system.reg", "WINE REGISTRY Version 2\n");
     },
     {3, "Open the original Iron Tide app to finish setting up the existing Wine prefix."},
     opened +
         failedLine(
             "Open the original Iron Tide app to finish setting up the existing Wine prefix.")},
    {"WineNotExecutable",
     [](LauncherFixture& t) {
         // `permissions` replaces the whole mode here, so the execute bits go while the file
         // stays. That separates this row from the missing runtime above.
         std::filesystem::permissions(t.runtime() / "bin/wine", std::filesystem::perms::owner_read);
     },
     {3, "The existing Wine executable is unavailable."},
     opened + failedLine("The existing Wine executable is unavailable.")},
    {"GameLocaleMissing",
     [](LauncherFixture& t) { t.host.locales = false; },
     {3,
      "Vesperine needs the Turkish locale tr_TR.UTF-8, which is not installed. As root, install "
      "the locales package and run: localedef -i tr_TR -f UTF-8 tr_TR.UTF-8"},
     opened +
         failedLine(
             "Vesperine needs the Turkish locale tr_TR.UTF-8, which is not installed. As root, "
             "install the locales package and run: localedef -i tr_TR -f UTF-8 tr_TR.UTF-8")},
    {"SignatureRefused",
     [](LauncherFixture& t) { t.codesign("exit 1"); },
     {3, "The installed Wine runtime signature did not match."},
     signature(1) + failedLine("The installed Wine runtime signature did not match.")},
    {"SignatureToolMissing",
     [](LauncherFixture& t) { std::filesystem::remove(t.dir / "tools/codesign"); },
     {-1,
      "The file \u201c"
      "codesign\u201d couldn\u2019t be started. (No such file or directory)"},
     opened + verifying +
         "launcher_r2 begin stage=runtime-signature executable=codesign limit_s=300\n"
         "launcher_r2 launch_failed stage=runtime-signature\n" +
         failedLine("The file \u201c"
                    "codesign\u201d couldn\u2019t be started. (No such file or directory)")},
    {"UpdateStageFails",
     [](LauncherFixture& t) {
         // The two callbacks reach the log differently: status text is written as it stands, while
         // a `log` entry gets the `launcher_r2` prefix. The exception's text then becomes the
         // message of the launch.
         t.update = [](const UpdateRequest& request) -> std::int64_t {
             request.status("Downloading signed update\u2026");
             request.log("production_update_failed");
             throw ProductionGameUpdater::Invalid("Update signature failed.");
         };
     },
     {-1, "Update signature failed."},
     signature(0) + updating + "Downloading signed update\u2026\n" +
         "launcher_r2 production_update_failed\n" + failedLine("Update signature failed.")},
    {"DiskChangedBeforeLaunch",
     [](LauncherFixture& t) {
         // The update stage succeeds and returns 0, so the log holds the full `ready(0)` part
         // before the failure. The location has to be checked again after this stage because it
         // can change while the update runs.
         t.update = [&t](const UpdateRequest&) -> std::int64_t {
             moveToApprovedDisk(t);
             return 0;
         };
     },
     {3, "The game disk changed before launch."},
     ready(0) + failedLine("The game disk changed before launch.")},
    {"GameExitsWithOne",
     [](LauncherFixture& t) { t.game("exit 1"); },
     {1, "Vesperine exited with code 1."},
     gameBegins() + gameEnds(1, "exit") + failedLine("Vesperine exited with code 1.")},
    {"GameKilledBySignalNine",
     [](LauncherFixture& t) { t.game("kill -9 $$"); },
     {9, "Vesperine ended with signal 9."},
     gameBegins() + gameEnds(9, "signal") + failedLine("Vesperine ended with signal 9.")},
};

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(EveryRow, LaunchFailureTest, ::testing::ValuesIn(failureRows),
                         [](const auto& info) { return info.param.name; });

class LaunchSequenceTest : public LauncherFixture {};

TEST_F(LaunchSequenceTest, NormalLaunchLogsEveryStepCreatesPrivateFilesAndQuits) {
    auto launcher = makeLauncher();
    launcher->attach(*qApp);
    // Run on this thread before the event loop, so the loop sees the termination request.
    launcher->start();
    // A guard against a loop that does not end: 99 differs from the expected status, so a hang
    // turns into a plain failure after five seconds.
    QTimer::singleShot(5000, [] { QCoreApplication::exit(99); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_EQ(log(), gameBegins() + gameEnds(0, "exit"));
    EXPECT_EQ(permissionsOf(state() / "launch.log"), 0600u);
    EXPECT_EQ(permissionsOf(state() / "setup.lock"), 0600u);
    // The file stays empty because holding it means holding a `flock` on it; nothing is written
    // inside.
    EXPECT_EQ(std::filesystem::file_size(state() / "setup.lock"), 0u);
    // Released on the way out: another process can take it at once.
    int fd = ::open((state() / "setup.lock").c_str(), O_RDWR | O_CLOEXEC);
    // A `flock` belongs to the open file description, so this fresh open competes with the
    // launcher's even within one process. The launcher object still exists here, so the lock was
    // not released by its destruction.
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);
    EXPECT_EQ(launcher->window()->label()->text().toStdString(), starting);
}

TEST_F(LaunchSequenceTest, UpdateNoteFollowsTheLastFallbackReported) {
    struct NoteCase {
        std::vector<std::int64_t> reported;
        std::string shown;
    };
    // A reported 0 stands for the original files and another number for that installed update.
    // Reporting 12 and then 0 leaves the text for 0, since the last report wins.
    const NoteCase cases[] = {
        {{}, starting},
        {{0}, starting + "\nUpdate unavailable. Using verified original V41 files."},
        {{12}, starting + "\nUpdate unavailable. Using verified installed update v12."},
        {{12, 0}, starting + "\nUpdate unavailable. Using verified original V41 files."},
    };
    for (const NoteCase& note : cases) {
        // The log is compared as a whole below, so what the previous case wrote must be gone
        // first.
        std::filesystem::remove(state() / "launch.log");
        update = [&note](const UpdateRequest& request) -> std::int64_t {
            for (std::int64_t version : note.reported) request.onFallback(version);
            return 0;
        };
        auto launcher = makeLauncher();
        EXPECT_EQ(launch(*launcher), std::nullopt);
        EXPECT_EQ(launcher->window()->label()->text().toStdString(), note.shown);
        EXPECT_EQ(log(), gameBegins(note.shown) + gameEnds(0, "exit"));
    }
}

TEST_F(LaunchSequenceTest, GameOutputReachesTheLog) {
    game("echo engine running; echo engine warning >&2");
    auto launcher = makeLauncher();
    EXPECT_EQ(launch(*launcher), std::nullopt);
    EXPECT_NE(log().find("engine running\n"), std::string::npos);
    EXPECT_NE(log().find("engine warning\n"), std::string::npos);
}

TEST_F(LaunchSequenceTest, UpdateStageGetsTheInstallationAndTheProbe) {
    // Stays empty if the update stage does not run at all, which a plain bool could not tell from
    // a probe that answered false.
    std::optional<bool> probed;
    update = [&](const UpdateRequest& request) -> std::int64_t {
        EXPECT_EQ(request.keyHex, constants.updateKey);
        EXPECT_EQ(request.game, state() / "Prefix/drive_c/Velmora");
        EXPECT_EQ(request.state.location(), state());
        EXPECT_EQ(request.baseline, constants.pins);
        // The window follows the downloads.
        EXPECT_TRUE(request.downloads.started && request.downloads.arrived &&
                    request.downloads.finished);
        probed = request.cancelled();
        return 7;
    };
    auto launcher = makeLauncher();
    EXPECT_EQ(launch(*launcher), std::nullopt);
    EXPECT_EQ(probed, false);
    EXPECT_NE(log().find("launcher_r2 production_update_ready version=7\n"), std::string::npos);
}

TEST_F(LaunchSequenceTest, CancellationDuringTheUpdateStageStopsBeforeTheGame) {
    std::unique_ptr<ArmStandaloneLauncher> launcher;
    std::optional<bool> probed;
    update = [&](const UpdateRequest& request) -> std::int64_t {
        // The lambda holds `launcher` by reference and runs during the launch, after the pointer
        // has been filled below.
        launcher->applicationWillTerminate();
        probed = request.cancelled();
        return 5;
    };
    launcher = makeLauncher();
    EXPECT_EQ(launch(*launcher), (LaunchEnd{1, cancelledText}));
    EXPECT_EQ(probed, true);
    // The stage returned version 5 despite the cancellation, so it is still logged as ready. The
    // launch stops afterwards, before any line about the game.
    EXPECT_EQ(log(), ready(5) + failedLine(cancelledText));
}

TEST_F(LaunchSequenceTest, ClosingWhileTheGameRunsTerminatesItAndCancels) {
    game("exec sleep 30");
    auto launcher = makeLauncher();
    launcher->attach(*qApp);
    // Written by the background thread and read only after `join()`, which is why it needs no
    // lock.
    std::optional<LaunchEnd> end;
    std::thread background([&] {
        try {
            launcher->start();
        } catch (const LauncherError& error) {
            end = LaunchEnd{error.code(), error.text()};
        }
    });
    ASSERT_TRUE(processEventsUntil(
        [&] { return launcher->sequence().runner().gameProcess().has_value(); }));
    const pid_t game = *launcher->sequence().runner().gameProcess();
    // Closing the window quits the application, whose termination handler cancels the launch.
    QTimer::singleShot(0, [&] { launcher->window()->close(); });
    QTimer::singleShot(5000, [] { QCoreApplication::exit(99); });
    EXPECT_EQ(QCoreApplication::exec(), ArmStandaloneLauncher::cancelledStatus);
    background.join();
    EXPECT_EQ(end, (LaunchEnd{1, cancelledText}));
    // The game may have ended of the SIGTERM before the runner saw the cancellation.
    EXPECT_TRUE(log().starts_with(gameBegins())) << log();
    // The game ended of the SIGTERM; the runner may have collected it already.
    int status = 0;
    // The game is a child of this process, so `waitpid` can be asked directly. With `WNOHANG` it
    // returns 0 while the game still runs, the pid if it is collected here, and -1 if the runner
    // was faster; the wait ends on either of the last two.
    pid_t collected = 0;
    ASSERT_TRUE(processEventsUntil(
        [&] { return (collected = ::waitpid(game, &status, WNOHANG)) != 0; }, 5));
    if (collected == game) {
        EXPECT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), SIGTERM);
    } else {
        EXPECT_EQ(errno, ECHILD);
    }
}

TEST_F(LaunchSequenceTest, ALaunchHandedOverSaysSoInTheInstallationsLogWithoutRotatingIt) {
    const std::string forwarded = sessionLine("reopen_forwarded");
    auto launcher = makeLauncher();
    // No log yet: it is made as a launch makes it.
    launcher->sequence().logForwardedLaunch();
    EXPECT_EQ(log(), forwarded);
    EXPECT_EQ(permissionsOf(state() / "launch.log"), 0600u);
    // A log past the rotation size stays where it is: only the lock's holder rotates.
    std::filesystem::resize_file(state() / "launch.log", LaunchLog::rotationSize + 1);
    launcher->sequence().logForwardedLaunch();
    const std::string after = readFile(state() / "launch.log");
    // Must stop the test on failure, since `substr` throws when its start lies beyond the end of a
    // shorter text.
    ASSERT_GT(after.size(), LaunchLog::rotationSize + 1);
    EXPECT_TRUE(
        after.substr(LaunchLog::rotationSize + 1).starts_with("launcher_r2 reopen_forwarded "));
    EXPECT_FALSE(std::filesystem::exists(state() / "launch.log.1"));
    // What cannot be written is said on standard error.
    std::filesystem::remove(state() / "launch.log");
    std::filesystem::create_directory(state() / "launch.log");
    ::testing::internal::CaptureStderr();
    // Returns normally although nothing could be logged: the launch has already been handed over,
    // so a log failure is reported but not thrown.
    launcher->sequence().logForwardedLaunch();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "velmora-launcher: handed over to the launcher already running; the launch log "
              "could not record it: The launch log is not a regular file.\n");
}

TEST_F(LaunchSequenceTest, SecondLauncherIsKeptOutWhileTheFirstRunsTheGame) {
    game("exec sleep 30");
    auto first = makeLauncher();
    std::thread background([&] {
        try {
            first->start();
        } catch (const Error&) {
        }
    });
    ASSERT_TRUE(
        processEventsUntil([&] { return first->sequence().runner().gameProcess().has_value(); }));
    const std::string before = log();

    // Both launchers share one installation. The lock keeps them apart even inside one process,
    // because each opens the lock file for itself.
    auto second = makeLauncher();
    EXPECT_EQ(launch(*second),
              (LaunchEnd{3, "Another Velmora process is using this installation."}));
    // The second one never opened the log, and the first one's game is still running.
    EXPECT_EQ(log(), before);
    // Signal 0 sends nothing; it only asks whether the pid exists.
    EXPECT_EQ(::kill(*first->sequence().runner().gameProcess(), 0), 0);

    // Needed before the join, or the test would wait until the game's sleep runs out.
    first->applicationWillTerminate();
    background.join();
}

// How the launcher is closed, how the game answers its close request, what the player chooses,
// and how the game ends.
enum class Act { closeWindow, forceQuit, sessionEnds, wait };
struct ClosingCase {
    std::string name;
    int windows;       // the windows the close request reaches
    std::string game;  // bin/wine's script: SIGUSR1 stands for the close request, $READY is made
                       // once it listens
    std::vector<Act> acts;           // in this order, the first at once
    bool asked;                      // whether the player was asked
    // Written without the `launcher_r2` prefix; the test adds it, except to the closing text,
    // which is logged bare.
    std::vector<std::string> lines;  // the launcher's lines from the close on, before the stop
    std::string outcome;             // the stopped line's status and reason
    // A lower bound set by the script and the delays; the test allows up to 3 seconds more for a
    // slow machine.
    double atLeast;                  // seconds from the close to the application's quit
    int status;                      // the application's
};

void PrintTo(const ClosingCase& row, std::ostream* out) {
    *out << row.name;
}

class ClosingTheGameTest : public LauncherFixture {
  public:
    // The launcher, started as the application starts it, once its game (a shell script of
    // `body`) runs with `windowCount` windows and listens; its window stands aside as for the
    // game's.
    std::unique_ptr<ArmStandaloneLauncher> whileTheGameRuns(const std::string& body,
                                                            int windowCount) {
        // The two shell variables come before `body`, so a script can name the file that reports
        // it ready and the one that tells it to end.
        game("READY='" + ready.string() + "'\nEND='" + (dir / "end").string() + "'\n" + body);
        auto launcher = startLauncher();
        // Short delays of 0.8 seconds each keep the tests quick: the first runs from the close
        // request to termination, the second from termination to the kill.
        launcher->sequence().runner().setStopDelays({.close = 0.8, .terminate = 0.8});
        EXPECT_TRUE(processEventsUntil(
            [&] { return launcher->sequence().runner().gameProcess().has_value(); }));
        pid = launcher->sequence().runner().gameProcess().value_or(-1);
        auto application = workspace.add(pid, runtime() / "bin/wine");
        application->windows = windowCount;
        // The fake desktop has no real windows to close, so the request is turned into a signal
        // that the script can trap or ignore.
        application->whenAskedToClose = [this] { ::kill(pid, SIGUSR1); };
        // The script makes this file after setting its traps. An earlier SIGUSR1 would meet the
        // default action and end the shell, and the test would see the wrong ending.
        EXPECT_TRUE(processEventsUntil([&] { return std::filesystem::exists(ready); }));
        if (windowCount > 0) {
            // A qualifying window ends the watch, which minimizes the launcher. Without windows
            // the watch goes on and the launcher's window stays as it is.
            windows.windows = std::vector<WindowInfo>{{pid, 0, 1024, 768}};
            EXPECT_TRUE(processEventsUntil([&] { return launcher->window()->isMinimized(); }));
        }
        return launcher;
    }
    QPushButton* button(ArmStandaloneLauncher& launcher, LauncherWindow::Button which) {
        return launcher.window()->button(which);
    }
    // Whether the window asks the player, in front, with the focus on the choice that loses
    // nothing.
    bool asking(ArmStandaloneLauncher& launcher) {
        LauncherWindow& window = *launcher.window();
        return window.label()->text() == QString::fromUtf8("Closing Vesperine\u2026") &&
               window.isVisible() && !window.isMinimized() &&
               button(launcher, LauncherWindow::Button::forceQuit)->isVisible() &&
               button(launcher, LauncherWindow::Button::keepPlaying)->isVisible() &&
               button(launcher, LauncherWindow::Button::keepPlaying)->hasFocus();
    }

    const std::filesystem::path ready = dir / "ready";
    pid_t pid = -1;
};

class ClosingTheLauncherTest : public ClosingTheGameTest,
                               public ::testing::WithParamInterface<ClosingCase> {};

TEST_P(ClosingTheLauncherTest, StopsTheGameAsThePlayerOrTheSessionSaysAndKeepsTheLockUntilItEnds) {
    const ClosingCase& row = GetParam();
    auto launcher = whileTheGameRuns(row.game, row.windows);
    EXPECT_FALSE(lockFree());

    bool lockFreedEarly = false;
    bool closingShown = false;
    bool asked = false;
    QTimer watch;
    // Samples the state every 20 ms while the event loop runs. This catches what the end result
    // cannot show: a lock freed too early, or a question that was asked and has gone again.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (::kill(pid, 0) == 0 && lockFree()) lockFreedEarly = true;
        if (launcher->window()->label()->text() == QString::fromUtf8("Closing Vesperine\u2026") &&
            launcher->window()->isVisible() && !launcher->window()->isMinimized()) {
            closingShown = true;
        }
        if (asking(*launcher)) asked = true;
    });
    watch.start(20);
    QElapsedTimer clock;
    int after = 0;
    for (Act act : row.acts) {
        // The acts are scheduled before the loop starts, and a wait just moves the later ones
        // back: close, wait, force quit fire at 0, 0 and 2000 ms, the wait doing nothing. `act` is
        // captured by value because the loop variable is gone when the timer fires.
        QTimer::singleShot(after, [&, act] {
            if (act == Act::closeWindow) {
                clock.start();
                // The window refuses to close at once and shows the closing text instead; the
                // application quits later, when the game has ended.
                EXPECT_FALSE(launcher->window()->close());
            } else if (act == Act::forceQuit) {
                press(button(*launcher, LauncherWindow::Button::forceQuit));
            } else if (act == Act::sessionEnds) {
                // Time counts from the first act that closes. When the session ends after a close
                // and a wait, the clock already runs, which gives 2 + 0.8 = 2.8 seconds in that
                // row.
                if (!clock.isValid()) clock.start();
                launcher->terminationSignal(SIGHUP);
            }
        });
        // The player takes longer than both delays: nothing may come of them.
        if (act == Act::wait) after += 2000;
    }
    // A local timer is destroyed with the test, so it cannot fire into the event loop of a later
    // one.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    watchdog.start(10000);
    EXPECT_EQ(QCoreApplication::exec(), row.status);
    const double took = clock.elapsed() / 1000.0;
    watch.stop();
    // Quit only once the game was collected: not even a zombie is left.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_GE(took, row.atLeast);
    EXPECT_LT(took, row.atLeast + 3);
    EXPECT_FALSE(lockFreedEarly);
    EXPECT_TRUE(closingShown);
    EXPECT_EQ(asked, row.asked);
    // The cancelled launch is logged as failed, but no failure report replaces the closing text.
    ASSERT_TRUE(processEventsUntil(
        [&] { return log().find(failedLine(cancelledText)) != std::string::npos; }));
    // Lets anything the background thread has posted arrive first, so that the missing report
    // below is not merely one still waiting in the queue.
    QCoreApplication::processEvents();
    EXPECT_EQ(launcher->window()->label()->text(), QString::fromUtf8("Closing Vesperine\u2026"));
    EXPECT_FALSE(launcher->reportShown());

    // Ends the launcher before the last look at the lock and the log, so both are in their final
    // state.
    launcher.reset();
    EXPECT_TRUE(lockFree());
    std::string expected;
    for (const std::string& line : row.lines) {
        expected += line == "Closing Vesperine\u2026" ? line + "\n" : "launcher_r2 " + line + "\n";
    }
    expected += "launcher_r2 stopped stage=game pid=P after_s=T " + row.outcome + "\n" +
                failedLine(cancelledText);
    // The measured time differs from run to run, so `after_s=0.312` becomes `after_s=T`. The
    // pattern still demands three decimals.
    const std::string text =
        std::regex_replace(log(), std::regex("after_s=[0-9]+\\.[0-9]{3}"), "after_s=T");
    EXPECT_EQ(text, gameBegins() +
                        (row.windows > 0 ? "launcher_r2 game_window_visible pid=P\n" : "") +
                        expected);
}

// Takes 0.3 seconds to end with 0, as a game that saves would; 3 would reveal a SIGTERM. A shell
// runs its trap once the current command has finished, so the loop sleeps in short steps to answer
// quickly.
const std::string savesOnRequest =
    "trap 'sleep 0.3; exit 0' USR1; trap 'exit 3' TERM; : > \"$READY\"; "
    "while :; do sleep 0.05; done";
// Ignores the close request and ends with 3 on SIGTERM, so the status in the log tells which of
// the two ended it.
const std::string staysOnRequest =
    "trap '' USR1; trap 'exit 3' TERM; : > \"$READY\"; while :; do sleep 0.05; done";
// Ignores both signals, so only SIGKILL can end it, which the log shows as status 9 with reason
// signal.
const std::string deafToTermination =
    "trap '' USR1 TERM; : > \"$READY\"; while :; do sleep 0.05; done";
const std::string cancelled = "launch_cancelled reason=window";
const std::string closing = "Closing Vesperine\u2026";
std::string closeRequest(int windows) {
    return "stop_requested stage=game pid=P how=close windows=" + std::to_string(windows);
}
const std::string terminate = "stop_requested stage=game pid=P how=terminate";
const std::string kill = "stop_requested stage=game pid=P how=kill";
const std::string forced = "stop_forced stage=game pid=P";

// The least times follow from the stop's steps: 0.3 is the saving script's sleep, 2 the player's
// wait, and 0.8 one stop delay. While the player is being asked neither delay runs, so a stubborn
// game lives through the wait. A forced quit skips the close delay and terminates at once; a
// session's end still grants it before termination.
INSTANTIATE_TEST_SUITE_P(
    GameEnds, ClosingTheLauncherTest,
    ::testing::Values(
        // Without a window it has nothing to save.
        ClosingCase{"StillWithoutAWindowItIsTerminatedAtOnce",
                    0,
                    staysOnRequest,
                    {Act::closeWindow},
                    false,
                    {cancelled, terminate, closing},
                    "status=3 reason=exit",
                    0,
                    ArmStandaloneLauncher::cancelledStatus},
        ClosingCase{"ItSavesAndEndsWhileThePlayerIsAsked",
                    1,
                    savesOnRequest,
                    {Act::closeWindow},
                    true,
                    {cancelled, closeRequest(1), closing},
                    "status=0 reason=exit",
                    0.3,
                    ArmStandaloneLauncher::cancelledStatus},
        ClosingCase{"ItStaysUntilThePlayerForcesTheQuit",
                    2,
                    staysOnRequest,
                    {Act::closeWindow, Act::wait, Act::forceQuit},
                    true,
                    {cancelled, closeRequest(2), closing, forced, terminate},
                    "status=3 reason=exit",
                    2,
                    ArmStandaloneLauncher::cancelledStatus},
        ClosingCase{"ForcedAndDeafToTerminationItIsKilled",
                    1,
                    deafToTermination,
                    {Act::closeWindow, Act::forceQuit},
                    true,
                    {cancelled, closeRequest(1), closing, forced, terminate, kill},
                    "status=9 reason=signal",
                    0.8,
                    ArmStandaloneLauncher::cancelledStatus},
        // The session's end decides alone: the close delay, then the termination.
        ClosingCase{"TheSessionEndsAndItIsTerminatedAfterTheCloseDelay",
                    1,
                    staysOnRequest,
                    {Act::sessionEnds},
                    false,
                    {"launch_cancelled signal=1", closeRequest(1), closing, terminate},
                    "status=3 reason=exit",
                    0.8,
                    ArmStandaloneLauncher::signalStatus(SIGHUP)},
        ClosingCase{"TheSessionEndsWhileThePlayerIsAsked",
                    1,
                    staysOnRequest,
                    {Act::closeWindow, Act::wait, Act::sessionEnds},
                    true,
                    {cancelled, closeRequest(1), closing, "launch_cancelled signal=1", terminate},
                    "status=3 reason=exit",
                    2.8,
                    ArmStandaloneLauncher::signalStatus(SIGHUP)}),
    [](const auto& info) { return info.param.name; });

TEST_F(ClosingTheGameTest, KeepPlayingWithdrawsTheRequestAndTheLauncherStandsInForTheGameAgain) {
    // The script ignores both signals and leaves its loop when the end file appears. An ending
    // with status 0 therefore shows that the game finished by itself.
    auto launcher = whileTheGameRuns(
        "trap '' USR1 TERM; : > \"$READY\"; while [ ! -e \"$END\" ]; do sleep 0.05; done", 1);
    launcher->window()->close();
    ASSERT_TRUE(processEventsUntil([&] { return asking(*launcher); }));
    ASSERT_TRUE(launcher->askingHowToEndGame());
    // Drops the entries made so far, so the comparison below sees just what the button causes.
    workspace.journal.clear();

    press(button(*launcher, LauncherWindow::Button::keepPlaying));
    EXPECT_FALSE(launcher->askingHowToEndGame());
    // Out of the way again, and the game forward.
    EXPECT_TRUE(launcher->window()->isMinimized());
    for (auto which : {LauncherWindow::Button::forceQuit, LauncherWindow::Button::keepPlaying})
        EXPECT_FALSE(button(*launcher, which)->isVisible());
    EXPECT_EQ(launcher->window()->label()->text().toStdString(), starting);
    const std::string game = std::to_string(pid);
    EXPECT_EQ(workspace.journal,
              (std::vector<std::string>{"unhide " + game, "reopen " + game + " timeout 1.000000",
                                        "yield " + game, "activate " + game}));
    // Longer than both delays: nothing ends the game now.
    processEventsUntil([] { return false; }, 2);
    EXPECT_EQ(::kill(pid, 0), 0);
    // The close had asked for the game to stop. If the runner still counted as cancelled, the
    // launch would fail with the cancelled text once the game ended.
    EXPECT_FALSE(launcher->sequence().runner().isCancelled());
    // Activation is forwarded again.
    workspace.journal.clear();
    launcher->applicationShouldHandleReopen(true);
    EXPECT_EQ(workspace.journal.size(), 4u);

    // The game ends by itself, and so does the launch, as after any game.
    QTimer::singleShot(0, [&] { writeFile(dir / "end", ""); });
    QTimer::singleShot(10000, [] { QCoreApplication::exit(99); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    launcher.reset();
    const std::string text = log();
    // The withdrawn line follows the request and the normal game ending follows that, with no
    // cancelled failure at the end of the log.
    EXPECT_TRUE(
        text.ends_with("launcher_r2 stop_requested stage=game pid=P how=close windows=1\n"
                       "Closing Vesperine\u2026\n"
                       "launcher_r2 stop_withdrawn stage=game pid=P\n" +
                       gameEnds(0, "exit")))
        << text;
}

}  // namespace
}  // namespace velmora::test
