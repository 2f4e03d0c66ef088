// The player's choice when the update cannot be installed: the reason in the window, Retry, the
// verified installed release, Play Now during the downloads, and the automatic fallback when the
// server cannot be reached at all. Buttons are pressed as assistive technology presses them.
#include <QKeyEvent>
#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include "tests/launcher/ExpectedLog.h"
#include "tests/launcher/LauncherFixture.h"

namespace velmora::test {
namespace {

using Button = LauncherWindow::Button;

// One run of the stand-in update stage: what it tells, and the version it answers.
struct StageRun {
    // Left empty, together with `fallback`, for an update that went through: the stage then just
    // returns `version`.
    std::optional<UpdateUnavailable> unavailable;
    std::optional<std::int64_t> fallback;
    std::int64_t version = 0;
};

// A run that fell back to `version` for `reason`, explained in `words`.
StageRun fellBack(FailureReason reason, const std::string& words, std::int64_t version) {
    // `unreachable` is false, which leads to a question in the window; when it is true the launch
    // falls back without asking. The version told as the fallback is also the one returned.
    return {UpdateUnavailable{.reason = reason, .unreachable = false, .explanation = words},
            version, version};
}

// Version 0 stands for the original files, so its note names V41 instead of a version number.
const std::string unreachableNote = "Update unavailable. Using verified original V41 files.";

class UpdateChoiceTest : public LauncherFixture {
  public:
    // The stage answers `runs` in turn, one per call.
    void stageAnswers(std::vector<StageRun> runs) {
        // Call this before the launcher starts: the stage reads the runs on the background thread,
        // through a reference into this vector.
        runs_ = std::move(runs);
        update = [this](const UpdateRequest& request) -> std::int64_t {
            // The first call takes run 0 and leaves `calls` at 1, so the counter is also the
            // number of runs begun. A call beyond the last run makes at() throw instead of
            // repeating an answer.
            const StageRun& run = runs_.at(calls++);
            // The reason comes before the version to fall back to. The question needs both: the
            // explanation for the text and the version for the play button.
            if (run.unavailable) request.onUnavailable(*run.unavailable);
            if (run.fallback) request.onFallback(*run.fallback);
            return run.version;
        };
    }
    static QPushButton* button(ArmStandaloneLauncher& launcher, Button which) {
        return launcher.window()->button(which);
    }
    // Whether the window asks, in front, with the spinner stopped and the focus on Retry.
    static bool asking(ArmStandaloneLauncher& launcher) {
        // Usable as a condition to poll: it stays false until the whole state is reached, so a
        // window that is only half changed does not count as asking.
        LauncherWindow& window = *launcher.window();
        return window.isVisible() && !window.isMinimized() &&
               button(launcher, Button::retryUpdate)->isVisible() &&
               button(launcher, Button::playInstalled)->isVisible() &&
               button(launcher, Button::retryUpdate)->hasFocus() &&
               !window.findChild<Spinner*>("progress")->isAnimating();
    }
    // Runs the main thread until the game has ended by itself, and the launch with it.
    bool gameEnded() {
        // Reads the log again at each try. Only a game that ended by itself with status 0 writes
        // this line; after any other end the wait runs out and gives false.
        return processEventsUntil(
            [&] { return log().find("wine status=0 reason=exit\n") != std::string::npos; });
    }

    // Atomic because the stage counts on the background thread while the test reads on the main
    // thread.
    std::atomic<int> calls{0};

  private:
    std::vector<StageRun> runs_;
};

TEST_F(UpdateChoiceTest, AServerOutOfReachFallsBackAtOnceAndTellsTheDesktopToo) {
    // Version 0 twice: the fallback that is told and the version returned are both the original
    // files.
    const StageRun unreachable{
        UpdateUnavailable{.reason = FailureReason::connect,
                          .unreachable = true,
                          .explanation = "The update server cannot be reached."},
        0, 0};
    // A stage that gives no reason for its fallback leaves nothing to choose either.
    const StageRun noReason{std::nullopt, 12, 12};
    for (const auto& [run, note] :
         {std::pair{unreachable, unreachableNote},
          std::pair{noReason,
                    std::string("Update unavailable. Using verified installed update v12.")}}) {
        // Both rounds share one fixture. With the old log still there, gameEnded() would find the
        // first round's last line at once; with the old count, the stage would look for a second
        // run that does not exist.
        std::filesystem::remove(state() / "launch.log");
        workspace.journal.clear();
        calls = 0;
        stageAnswers({run});
        auto launcher = startLauncher();
        ASSERT_TRUE(gameEnded()) << log();
        EXPECT_EQ(calls, 1);
        EXPECT_FALSE(button(*launcher, Button::retryUpdate)->isVisible());
        // The whole log is compared, so a line recording a choice by the player would fail here.
        EXPECT_EQ(log(),
                  ready(run.version) + gameStarts(starting + "\n" + note) + gameEnds(0, "exit"));
        // Exactly one notification, with the same note that stands below the starting text in the
        // window.
        EXPECT_EQ(workspace.journal,
                  (std::vector<std::string>{"notify Velmora V41 Iron Tide: " + note}));
    }
}

// What the stage answers in turn, and how the player answers each question.
struct ChoiceCase {
    std::string name;
    // One more run than answers when the last answer is Retry, since that calls the stage again;
    // otherwise as many. The cut line has two runs and one answer, the damaged download two of
    // both.
    std::vector<StageRun> runs;
    // One entry per question, in step with `playLabels`, which is read at the same index.
    std::vector<Button> answers;
    // The play button's text at each question.
    std::vector<std::string> playLabels;
};
void PrintTo(const ChoiceCase& row, std::ostream* out) {
    *out << row.name;
}

class PlayerChoiceTest : public UpdateChoiceTest,
                         public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(PlayerChoiceTest, TheWindowGivesTheReasonAndThePlayerDecidesWhatFollows) {
    const ChoiceCase& row = GetParam();
    stageAnswers(row.runs);
    auto launcher = startLauncher();
    // Built up along with the answers and compared once at the end, so the log must hold these
    // lines and no others.
    std::string expected = signature(0);
    for (std::size_t asked = 0; asked < row.answers.size(); ++asked) {
        // A run that leads to a question must have both its reason and its fallback set, as they
        // are read below without a check. Only the run after a last Retry may leave them empty.
        const StageRun& run = row.runs[asked];
        ASSERT_TRUE(processEventsUntil([&] { return asking(*launcher); })) << log();
        EXPECT_EQ(launcher->window()->label()->text().toStdString(),
                  "Update unavailable.\n" + run.unavailable->explanation);
        EXPECT_EQ(button(*launcher, Button::playInstalled)->text().toStdString(),
                  row.playLabels[asked]);
        // Escape leaves the question as it is.
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        // sendEvent() delivers the key before it returns, so the next check already sees what
        // Escape did. The focused widget is Retry, as asking() has just made sure.
        QCoreApplication::sendEvent(launcher->window()->focusWidget(), &escape);
        EXPECT_TRUE(asking(*launcher));
        // The background thread waits for the answer: nothing runs meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // At the first question one run has been made, at the second two. Had the launch gone on
        // during the pause, the count would be higher.
        EXPECT_EQ(calls, static_cast<int>(asked) + 1);

        press(button(*launcher, row.answers[asked]));
        const bool retried = row.answers[asked] == Button::retryUpdate;
        if (!retried) {
            // Retried, the stage may ask again at once.
            EXPECT_FALSE(button(*launcher, Button::retryUpdate)->isVisible());
            EXPECT_FALSE(button(*launcher, Button::playInstalled)->isVisible());
            // The launch goes on after the choice to play, so the spinner has to turn again.
            EXPECT_TRUE(launcher->window()->findChild<Spinner*>("progress")->isAnimating());
        }
        // The line names the version that was on offer, even when the player retries: the cut line
        // gives "update_choice retry version=3" although version 4 is installed afterwards.
        expected += updating + "launcher_r2 update_choice " + (retried ? "retry" : "play") +
                    " version=" + std::to_string(*run.fallback) + "\n";
    }
    ASSERT_TRUE(gameEnded()) << log();
    EXPECT_FALSE(button(*launcher, Button::retryUpdate)->isVisible());
    EXPECT_FALSE(button(*launcher, Button::playInstalled)->isVisible());
    // Every run was used and none was asked for beyond them.
    EXPECT_EQ(calls, static_cast<int>(row.runs.size()));
    const StageRun& last = row.runs.back();
    // The run after a last Retry writes its opening lines but no choice. For the cut line the log
    // thus has the first run, "retry version=3", the opening lines again and then "version=4".
    if (row.answers.back() == Button::retryUpdate) expected += updating;
    expected +=
        "launcher_r2 production_update_ready version=" + std::to_string(last.version) + "\n";
    // The last run alone decides the note. With no fallback there is none, so a Retry that
    // succeeds also clears away the earlier failure; fallback 0 names the original files, and 12
    // gives "v12".
    const std::string note = !last.fallback ? ""
                             : *last.fallback == 0
                                 ? "\n" + unreachableNote
                                 : "\nUpdate unavailable. Using verified installed update v" +
                                       std::to_string(*last.fallback) + ".";
    EXPECT_EQ(log(), expected + gameStarts(starting + note) + gameEnds(0, "exit"));
    // The player knows already: nothing goes to the desktop.
    EXPECT_TRUE(workspace.journal.empty());
}

// The window must show an explanation word for word below "Update unavailable.". The figures come
// from these texts alone: no time or disk space is measured here.
const std::string stalled = "The download stopped: no data from the update server for 8 seconds.";
const std::string fullDisk = "Not enough disk space: the update needs 335 MB and 150 MB are free.";
const std::string damaged =
    "A downloaded file did not match its signature: it was damaged on the way or on the update "
    "server.";

// Between them the rows play an installed update and the original files, retry with success, and
// retry into a second question that has a different reason.
INSTANTIATE_TEST_SUITE_P(
    Answers, PlayerChoiceTest,
    ::testing::Values(
        ChoiceCase{"AStalledDownloadPlaysTheInstalledUpdate",
                   {fellBack(FailureReason::timeout, stalled, 12)},
                   {Button::playInstalled},
                   {"Play Version 12"}},
        ChoiceCase{"AFullDiskPlaysTheOriginalFiles",
                   {fellBack(FailureReason::disk, fullDisk, 0)},
                   {Button::playInstalled},
                   {"Play Original V41"}},
        ChoiceCase{
            "ACutLineRetriedInstallsTheUpdate",
            {fellBack(FailureReason::connect, "The connection to the update server was lost.", 3),
             {std::nullopt, std::nullopt, 4}},
            {Button::retryUpdate},
            {"Play Version 3"}},
        ChoiceCase{"ADamagedDownloadRetriedAndRefusedAgainIsPlayed",
                   {fellBack(FailureReason::digest, damaged, 0),
                    fellBack(FailureReason::httpStatus,
                             "The update server sent an answer the launcher cannot accept.", 0)},
                   {Button::retryUpdate, Button::playInstalled},
                   {"Play Original V41", "Play Original V41"}}),
    [](const auto& info) { return info.param.name; });

TEST_F(UpdateChoiceTest, PlayNowStopsTheDownloadsAndPlaysTheInstalledReleaseWithoutAsking) {
    // Written on the background thread and read here after the game has ended. It is declared
    // before the launcher, so it outlives the launcher whose stage refers to it.
    std::atomic<bool> stopSeen = false;
    update = [&](const UpdateRequest& request) -> std::int64_t {
        ++calls;
        request.status("Downloading Velmora updates\u2026");
        request.downloads.began();
        request.downloads.started(3, 30'000'000);
        // A limit for the case that the stop does not arrive: the loop then ends by itself and
        // `stopSeen` stays false, instead of the test hanging.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!request.cancelled() && std::chrono::steady_clock::now() < until) {
            // 100,000 per 50 milliseconds makes about 2 million a second, so the 30 million
            // announced above would take some 15 seconds. That leaves ample time to press Play Now
            // halfway.
            request.downloads.arrived(100'000);
            request.downloads.tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Tells the two ways out of the loop apart: stopped by the player, or the time limit
        // reached.
        stopSeen = request.cancelled();
        // The end of the downloads is told before the fallback. The reason that follows has
        // `unreachable` false, like the runs that lead to a question, yet after Play Now none may
        // come.
        request.downloads.finished({.files = 0, .bytes = 0, .elapsedSeconds = 1});
        // As the updater falls back once the downloads stopped.
        request.onUnavailable(
            {.reason = FailureReason::cancelled, .unreachable = false, .explanation = ""});
        request.onFallback(4);
        return 4;
    };
    auto launcher = startLauncher();
    // The button exists from the start and is merely shown and hidden, so this pointer can be kept
    // for the whole test.
    QPushButton* playNow = button(*launcher, Button::playNow);
    ASSERT_TRUE(processEventsUntil([&] { return playNow->isVisible(); })) << log();
    EXPECT_TRUE(launcher->window()->findChild<QWidget*>("downloadBar")->isVisible());
    EXPECT_FALSE(button(*launcher, Button::retryUpdate)->isVisible());
    press(playNow);
    EXPECT_FALSE(playNow->isVisible());
    ASSERT_TRUE(gameEnded()) << log();
    EXPECT_TRUE(stopSeen);
    EXPECT_EQ(calls, 1);
    // The launch was not cancelled: the game ran, and nothing was asked or told the desktop.
    EXPECT_FALSE(launcher->sequence().runner().isCancelled());
    EXPECT_FALSE(playNow->isVisible());
    EXPECT_TRUE(workspace.journal.empty());
    // The steps of the download leave no trace in the log: between its status line and the
    // player's press stands nothing, however often the loop above ran.
    EXPECT_EQ(log(), signature(0) + updating + "Downloading Velmora updates\u2026\n" +
                         "launcher_r2 update_play_now\n"
                         "Stopping the download and checking the installed game files\u2026\n"
                         "launcher_r2 production_update_ready version=4\n" +
                         gameStarts(starting +
                                    "\nUpdate unavailable. Using verified installed update v4.") +
                         gameEnds(0, "exit"));
}

// How the player quits while asked, and the line that records it.
struct QuitCase {
    std::string name;
    // Called on the main thread while the background thread waits for an answer, so it has to end
    // that wait too.
    std::function<void(ArmStandaloneLauncher&)> quit;
    // Without the "launcher_r2 " in front and the line break, which the test adds.
    std::string line;
};
void PrintTo(const QuitCase& row, std::ostream* out) {
    *out << row.name;
}

class QuitWhileAskedTest : public UpdateChoiceTest,
                           public ::testing::WithParamInterface<QuitCase> {};

TEST_P(QuitWhileAskedTest, EndsTheLaunchAsACancellation) {
    stageAnswers({fellBack(FailureReason::timeout, stalled, 0)});
    auto launcher = startLauncher();
    ASSERT_TRUE(processEventsUntil([&] { return asking(*launcher); })) << log();
    GetParam().quit(*launcher);
    // Quitting is logged as a failed launch with the cancellation's text. Waiting for that line
    // makes sure the background thread has given up its question.
    ASSERT_TRUE(processEventsUntil([&] {
        return log().find(failedLine(cancelledText)) != std::string::npos;
    })) << log();
    EXPECT_EQ(calls, 1);
    // The player ended the launch on purpose, so the failure goes to the log but not into a
    // report.
    EXPECT_FALSE(launcher->reportShown());
    // No choice is recorded: quitting counts as neither Retry nor play, and the stage is not
    // called again.
    EXPECT_EQ(log(), signature(0) + updating + "launcher_r2 " + GetParam().line + "\n" +
                         failedLine(cancelledText));
    // Destroyed first, so that the lock is checked when nothing of the launcher is left.
    launcher.reset();
    EXPECT_TRUE(lockFree());
}

INSTANTIATE_TEST_SUITE_P(Ways, QuitWhileAskedTest,
                         ::testing::Values(QuitCase{"TheWindowClosed",
                                                    [](ArmStandaloneLauncher& launcher) {
                                                        // close() returns true only if the window accepted
                                                        // it, so the open question must not hold the window
                                                        // back.
                                                        EXPECT_TRUE(launcher.window()->close());
                                                    },
                                                    "launch_cancelled reason=window"},
                                           QuitCase{"ATerminationSignal",
                                                    [](ArmStandaloneLauncher& launcher) {
                                                        // The handler is called directly, and no signal is
                                                        // sent to the test's process. SIGTERM is number 15,
                                                        // hence the "signal=15" in the expected line.
                                                        launcher.terminationSignal(SIGTERM);
                                                    },
                                                    "launch_cancelled signal=15"}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velmora::test
