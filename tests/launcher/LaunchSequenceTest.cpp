#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QTimer>
#include <regex>
#include <thread>

#include "tests/launcher/LauncherFixture.h"

namespace velmora::test {
namespace {

const std::string opened = sessionLine();
const std::string verifying = "Verifying the installed Wine compatibility runtime\u2026\n";
const std::string updating = "Checking game integrity and signed updates\u2026\n";
const std::string starting =
    "Starting Vesperine\u2026\nKeep this window open. The game can take a few minutes to appear.";
const std::string cancelledText =
    "The operation couldn\u2019t be completed. (Preparation cancelled error 1.)";

std::string failedLine(const std::string& text) {
    return "launcher_r2 launcher failed: " + text + "\n";
}

std::string signature(int status) {
    const std::string outcome = "status=" + std::to_string(status) + " reason=exit";
    return opened + verifying +
           "launcher_r2 begin stage=runtime-signature executable=codesign limit_s=300\n"
           "launcher_r2 started stage=runtime-signature pid=P\n"
           "launcher_r2 end stage=runtime-signature pid=P elapsed_s=T " +
           outcome +
           "\n"
           "codesign " +
           outcome + "\n";
}

std::string ready(int version) {
    return signature(0) + updating +
           "launcher_r2 production_update_ready version=" + std::to_string(version) + "\n";
}

std::string gameBegins(const std::string& startingText = starting) {
    return ready(0) + startingText + "\n" +
           "launcher_r2 begin stage=game executable=wine limit_s=604800\n"
           "launcher_r2 started stage=game pid=P\n";
}

std::string gameEnds(int status, const std::string& reason) {
    const std::string outcome = "status=" + std::to_string(status) + " reason=" + reason;
    return "launcher_r2 end stage=game pid=P elapsed_s=T " + outcome + "\nwine " + outcome + "\n";
}

// Fails every open of one file of the installation with EACCES.
FileCalls failingOpenOf(const std::string& name) {
    FileCalls calls = FileCalls::system();
    calls.openat = [name, openat = calls.openat](int folder, const char* path, int flags,
                                                 mode_t mode) {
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
    std::filesystem::rename(test.state(), test.approved.folder);
    std::filesystem::create_directory_symlink(test.approved.folder, test.state());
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
    std::function<void(LauncherFixture&)> arrange;
    LaunchEnd end;
    std::string log;
};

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

const FailureRow failureRows[] = {
    {"HostCheck",
     [](LauncherFixture& t) {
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
         std::filesystem::create_symlink(t.dir / "other.lock", t.state() / "setup.lock");
     },
     {-1, "Unexpected installation path ownership or type."},
     "(none)"},
    {"LockCannotBeOpened",
     [](LauncherFixture& t) {
         t.failingFileCalls = std::make_unique<ScopedFileCalls>(failingOpenOf("setup.lock"));
     },
     {3, "Cannot open the installation lock."},
     "(none)"},
    {"DiskChangedAfterTheLock",
     [](LauncherFixture& t) {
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
         writeFile(t.state() / "Prefix/drive_c/Velmora/client-manifest.json", "{}\n");
     },
     {3, "The existing client is not the supported Iron Tide release."},
     opened + failedLine("The existing client is not the supported Iron Tide release.")},
    {"FontMappingMissing",
     [](LauncherFixture& t) {
         writeFile(t.state() / "Prefix/system.reg", "WINE REGISTRY Version 2\n");
     },
     {3, "Open the original Iron Tide app to finish setting up the existing Wine prefix."},
     opened +
         failedLine(
             "Open the original Iron Tide app to finish setting up the existing Wine prefix.")},
    {"WineNotExecutable",
     [](LauncherFixture& t) {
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

INSTANTIATE_TEST_SUITE_P(EveryRow, LaunchFailureTest, ::testing::ValuesIn(failureRows),
                         [](const auto& info) { return info.param.name; });

class LaunchSequenceTest : public LauncherFixture {};

TEST_F(LaunchSequenceTest, NormalLaunchLogsEveryStepCreatesPrivateFilesAndQuits) {
    auto launcher = makeLauncher();
    launcher->attach(*qApp);
    // Run on this thread before the event loop, so the loop sees the termination request.
    launcher->start();
    QTimer::singleShot(5000, [] { QCoreApplication::exit(99); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_EQ(log(), gameBegins() + gameEnds(0, "exit"));
    EXPECT_EQ(permissionsOf(state() / "launch.log"), 0600u);
    EXPECT_EQ(permissionsOf(state() / "setup.lock"), 0600u);
    EXPECT_EQ(std::filesystem::file_size(state() / "setup.lock"), 0u);
    // Released on the way out: another process can take it at once.
    int fd = ::open((state() / "setup.lock").c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);
    EXPECT_EQ(launcher->window()->label()->text().toStdString(), starting);
}

TEST_F(LaunchSequenceTest, UpdateNoteFollowsTheLastFallbackReported) {
    struct NoteCase {
        std::vector<std::int64_t> reported;
        std::string shown;
    };
    const NoteCase cases[] = {
        {{}, starting},
        {{0}, starting + "\nUpdate unavailable. Using verified original V41 files."},
        {{12}, starting + "\nUpdate unavailable. Using verified installed update v12."},
        {{12, 0}, starting + "\nUpdate unavailable. Using verified original V41 files."},
    };
    for (const NoteCase& note : cases) {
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
        launcher->applicationWillTerminate();
        probed = request.cancelled();
        return 5;
    };
    launcher = makeLauncher();
    EXPECT_EQ(launch(*launcher), (LaunchEnd{1, cancelledText}));
    EXPECT_EQ(probed, true);
    EXPECT_EQ(log(), ready(5) + failedLine(cancelledText));
}

TEST_F(LaunchSequenceTest, ClosingWhileTheGameRunsTerminatesItAndCancels) {
    game("exec sleep 30");
    auto launcher = makeLauncher();
    launcher->attach(*qApp);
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
    EXPECT_EQ(QCoreApplication::exec(), 0);
    background.join();
    EXPECT_EQ(end, (LaunchEnd{1, cancelledText}));
    // The game may have ended of the SIGTERM before the runner saw the cancellation.
    EXPECT_TRUE(log().starts_with(gameBegins())) << log();
    // The game ended of the SIGTERM; the runner may have collected it already.
    int status = 0;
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
    ASSERT_GT(after.size(), LaunchLog::rotationSize + 1);
    EXPECT_TRUE(
        after.substr(LaunchLog::rotationSize + 1).starts_with("launcher_r2 reopen_forwarded "));
    EXPECT_FALSE(std::filesystem::exists(state() / "launch.log.1"));
    // What cannot be written is said on standard error.
    std::filesystem::remove(state() / "launch.log");
    std::filesystem::create_directory(state() / "launch.log");
    ::testing::internal::CaptureStderr();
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

    auto second = makeLauncher();
    EXPECT_EQ(launch(*second),
              (LaunchEnd{3, "Another Velmora process is using this installation."}));
    // The second one never opened the log, and the first one's game is still running.
    EXPECT_EQ(log(), before);
    EXPECT_EQ(::kill(*first->sequence().runner().gameProcess(), 0), 0);

    first->applicationWillTerminate();
    background.join();
}

// How the game answers the launcher's close request, and how it ends.
struct ClosingCase {
    std::string name;
    int windows;       // the windows the close request reaches
    std::string game;  // bin/wine's script: SIGUSR1 stands for the close request, $READY is made
                       // once it listens
    std::vector<std::string> steps;  // the runner's stop_requested lines' how=
    std::string outcome;             // the stopped line's status and reason
    double atLeast;                  // seconds from the close to the application's quit
};

void PrintTo(const ClosingCase& row, std::ostream* out) {
    *out << row.name;
}

class ClosingTheLauncherTest : public LauncherFixture,
                               public ::testing::WithParamInterface<ClosingCase> {};

TEST_P(ClosingTheLauncherTest, StopsTheGameFirstAndKeepsTheInstallationLockedUntilItHasEnded) {
    const ClosingCase& row = GetParam();
    const std::filesystem::path ready = dir / "ready";
    game("READY='" + ready.string() + "'\n" + row.game);
    auto launcher = startLauncher();
    launcher->sequence().runner().setStopDelays({.close = 0.8, .terminate = 0.8});
    ASSERT_TRUE(processEventsUntil(
        [&] { return launcher->sequence().runner().gameProcess().has_value(); }));
    const pid_t pid = *launcher->sequence().runner().gameProcess();
    auto application = workspace.add(pid, runtime() / "bin/wine");
    application->windows = row.windows;
    application->whenAskedToClose = [pid] { ::kill(pid, SIGUSR1); };
    ASSERT_TRUE(processEventsUntil([&] { return std::filesystem::exists(ready); }));
    EXPECT_FALSE(lockFree());

    bool lockFreedEarly = false;
    bool closingShown = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (::kill(pid, 0) == 0 && lockFree()) lockFreedEarly = true;
        if (launcher->window()->label()->text() == QString::fromUtf8("Closing Vesperine\u2026") &&
            launcher->window()->isVisible()) {
            closingShown = true;
        }
    });
    watch.start(20);
    QElapsedTimer clock;
    QTimer::singleShot(0, [&] {
        clock.start();
        EXPECT_FALSE(launcher->window()->close());
    });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    watchdog.start(10000);
    EXPECT_EQ(QCoreApplication::exec(), 0);
    const double took = clock.elapsed() / 1000.0;
    watch.stop();
    // Quit only once the game was collected: not even a zombie is left.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_GE(took, row.atLeast);
    EXPECT_LT(took, row.atLeast + 3);
    EXPECT_FALSE(lockFreedEarly);
    EXPECT_TRUE(closingShown);
    // The cancelled launch is logged as failed, but no failure report replaces the closing text.
    ASSERT_TRUE(processEventsUntil(
        [&] { return log().find(failedLine(cancelledText)) != std::string::npos; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(launcher->window()->label()->text(), QString::fromUtf8("Closing Vesperine\u2026"));

    launcher.reset();
    EXPECT_TRUE(lockFree());
    std::string expected = "launcher_r2 launch_cancelled reason=window\n";
    if (row.windows > 0) {
        expected += "launcher_r2 stop_requested stage=game pid=P how=close windows=" +
                    std::to_string(row.windows) + "\n";
    }
    std::string steps;
    for (const std::string& how : row.steps)
        steps += "launcher_r2 stop_requested stage=game pid=P how=" + how + "\n";
    // Without windows the termination is asked for at once, before the closing text.
    expected +=
        row.windows > 0 ? "Closing Vesperine\u2026\n" + steps : steps + "Closing Vesperine\u2026\n";
    expected += "launcher_r2 stopped stage=game pid=P after_s=T " + row.outcome + "\n" +
                failedLine(cancelledText);
    const std::string text =
        std::regex_replace(log(), std::regex("after_s=[0-9]+\\.[0-9]{3}"), "after_s=T");
    EXPECT_EQ(text, gameBegins() + expected);
}

const std::string savesOnRequest =
    "trap 'sleep 0.3; exit 0' USR1; trap 'exit 3' TERM; : > \"$READY\"; "
    "while :; do sleep 0.05; done";
const std::string staysOnRequest =
    "trap '' USR1; trap 'exit 3' TERM; : > \"$READY\"; while :; do sleep 0.05; done";
const std::string deafToTermination =
    "trap '' USR1 TERM; : > \"$READY\"; while :; do sleep 0.05; done";

INSTANTIATE_TEST_SUITE_P(GameEnds, ClosingTheLauncherTest,
                         ::testing::Values(ClosingCase{"StillWithoutAWindowItIsTerminatedAtOnce",
                                                       0,
                                                       staysOnRequest,
                                                       {"terminate"},
                                                       "status=3 reason=exit",
                                                       0},
                                           ClosingCase{"ItSavesAndEndsWithinTheCloseDelay",
                                                       1,
                                                       savesOnRequest,
                                                       {},
                                                       "status=0 reason=exit",
                                                       0.3},
                                           ClosingCase{"ItStaysAndIsTerminatedAfterTheCloseDelay",
                                                       2,
                                                       staysOnRequest,
                                                       {"terminate"},
                                                       "status=3 reason=exit",
                                                       0.8},
                                           ClosingCase{"DeafToTerminationItIsKilled",
                                                       1,
                                                       deafToTermination,
                                                       {"terminate", "kill"},
                                                       "status=9 reason=signal",
                                                       1.6}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velmora::test
