/*
 * Runs real child processes, mostly small sh scripts, through a StagedRunner and checks the
 * returned status or error, the exact lines in launch.log and what is left of the child. The base
 * fixture owns a temporary folder, the log and the runner; scripts report back through marker
 * files in that folder. Tests that must act during a run start it on a background thread, wait
 * until the child has made its ready file, act from the test thread, and join before they read the
 * error. Two parameterized groups cover stopping with short delays, and a third covers handing the
 * installation lock to the child.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <regex>
#include <thread>

#include "install/InstallationLock.h"
#include "tests/support/TempDir.h"
#include "wine/StagedRunner.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test::errorText;
using test::readFile;
using test::writeFile;

// Matches a duration with three decimals, such as elapsed_s=0.012.
const std::string elapsed = R"(elapsed_s=\d+\.\d{3})";

class StagedRunnerTest : public ::testing::Test {
  protected:
    // The order of the members matters: the paths below are built from temp, and the runner is
    // given log, so both must be constructed first and destroyed last.
    test::TempDir temp;
    fs::path logFile = temp / "launch.log";
    fs::path terminated = temp / "terminated";
    fs::path ready = temp / "ready";
    LaunchLog log;
    EnvironmentMap childEnvironment{{"PATH", "/usr/bin:/bin"}, {"MARK", "m"}};
    // The lambda reads childEnvironment when it is called, so variables that a derived fixture
    // adds in its constructor still reach the child.
    StagedRunner runner{log, [this] { return childEnvironment; }};

    // The log is opened inside the temporary folder; logFile spells out its name, so the two must
    // agree.
    StagedRunnerTest() { log.open(Folder::open(temp.path()), LaunchLog::fileName); }

    // Runs a script in the stage "probe" without a working folder of its own and answers what
    // run() returns: an exit status or a signal number.
    int sh(const std::string& script, bool gameWindow = false, double limit = 300) {
        return runner.run("/bin/sh", {"-c", script}, std::nullopt, limit, gameWindow, "probe");
    }
    // The log must match `pattern` once the child's own output, which may come before or after
    // the "started" line, is taken out.
    void expectLog(const std::string& pattern, const std::string& childOutput = "") {
        // A child's output has to appear in one piece to be found and cut out. If it is absent,
        // the assertion ends this helper, not the calling test.
        std::string text = readFile(logFile);
        if (!childOutput.empty()) {
            auto at = text.find(childOutput);
            ASSERT_NE(at, std::string::npos) << text;
            text.erase(at, childOutput.size());
        }
        // regex_match needs the pattern to cover the whole text, so an extra log line fails just
        // as a missing one does.
        EXPECT_TRUE(std::regex_match(text, std::regex(pattern))) << text;
    }
    // A child that notes a termination request in `terminated`, then ends; `ready` once it
    // listens for one. The shell makes `ready` through another program: a redirection of its
    // own would hold descriptors of its own for a moment after the file appeared.
    std::vector<std::string> notingTermination() const {
        // The shell runs a trap once its foreground command has ended, so the short sleeps bound
        // the delay between the signal and the note to about 0.05 s.
        return {"-c", "trap 'echo TERM > " + terminated.string() + "; exit 0' TERM; touch " +
                          ready.string() + "; while :; do sleep 0.05; done"};
    }
    // Runs `arguments` of sh through `on` in the background until the child exists and has
    // made `ready`; answers its pid.
    pid_t startInBackground(std::thread& thread, std::string& error, bool gameWindow,
                            std::vector<std::string> arguments = {}, int shared = -1,
                            StagedRunner* on = nullptr) {
        if (arguments.empty()) arguments = notingTermination();
        StagedRunner& through = on ? *on : runner;
        // The arguments are copied because this function returns while the thread still runs.
        // error is captured by reference: the caller must keep it alive and join the thread before
        // reading it.
        thread = std::thread([&, gameWindow, arguments, shared] {
            error = errorText([&] {
                through.run("/bin/sh", arguments, std::nullopt, 300, gameWindow, "game", shared);
            });
        });
        // Waits for at most about 5 s, 500 times 10 ms. The child makes the file after setting its
        // trap, so a termination request sent from here on is noticed.
        for (int i = 0; i < 500 && !fs::exists(ready); ++i) ::usleep(10'000);
        EXPECT_TRUE(through.child());
        // Without a child the expectation above has already failed, and -1 stands in for the pid.
        return through.child().value_or(-1);
    }
};

// The child has ended and been collected: a zombie would still answer kill(pid, 0).
bool collected(pid_t pid) {
    // Polls for up to about 5 s, since the child may take a moment to end. ESRCH means that the
    // pid no longer exists, not even as a zombie.
    for (int i = 0; i < 500; ++i) {
        if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
        ::usleep(10'000);
    }
    return false;
}

TEST_F(StagedRunnerTest, AnExitStatusIsReturnedAndLogged) {
    EXPECT_EQ(sh("echo out; echo err >&2; exit 3"), 3);
    // The group in the "started" line and the \1 in the "end" line require both to name the same
    // pid, which the test cannot know beforehand.
    expectLog(
        "launcher_r2 begin stage=probe executable=sh limit_s=300\n"
        "launcher_r2 started stage=probe pid=(\\d+)\n"
        "launcher_r2 end stage=probe pid=\\1 " +
            elapsed +
            " status=3 reason=exit\n"
            "sh status=3 reason=exit\n",
        "out\nerr\n");
    EXPECT_FALSE(runner.child());
    EXPECT_FALSE(runner.gameProcess());
    EXPECT_FALSE(runner.gameEndedBySignal());
}

TEST_F(StagedRunnerTest, ASignalIsReturnedAsItsNumberAndMarksTheGame) {
    // The shell kills itself with signal 9, and run() is expected to answer the plain 9, not the
    // 137 that a shell would report. The argument true makes this a game run, which the mark
    // checked below depends on.
    EXPECT_EQ(sh("kill -9 $$", true), 9);
    expectLog(
        "launcher_r2 begin stage=probe executable=sh limit_s=300\n"
        "launcher_r2 started stage=probe pid=(\\d+)\n"
        "launcher_r2 end stage=probe pid=\\1 " +
        elapsed +
        " status=9 reason=signal\n"
        "sh status=9 reason=signal\n");
    EXPECT_TRUE(runner.gameEndedBySignal());
    EXPECT_FALSE(runner.gameProcess());
    // A later game that ends normally must clear the mark left by the one before.
    EXPECT_EQ(sh("exit 0", true), 0);
    EXPECT_FALSE(runner.gameEndedBySignal());
}

TEST_F(StagedRunnerTest, OutlivingTheLimitSendsSigtermAndFails) {
    pid_t pid = 0;
    try {
        // The limit of 0.5 s is logged as limit_s=0 in the pattern below, because the log shows
        // whole seconds there. The child would loop for ever, so only the limit can end this run.
        runner.run("/bin/sh", notingTermination(), std::nullopt, 0.5, false, "runtime-signature");
        // Reached only when run() returns instead of throwing.
        ADD_FAILURE() << "no time-out";
    } catch (const LauncherError& error) {
        EXPECT_EQ(error.text(), "Preparation timed out during runtime-signature. See launch.log.");
        EXPECT_EQ(error.domain(), error.text());
        EXPECT_EQ(error.code(), 2);
    }
    std::smatch match;
    // Kept in a variable because match holds iterators into this string, which must live as long
    // as the groups are read.
    std::string text = readFile(logFile);
    ASSERT_TRUE(std::regex_match(
        text, match,
        std::regex(
            "launcher_r2 begin stage=runtime-signature executable=sh limit_s=0\n"
            "launcher_r2 started stage=runtime-signature pid=(\\d+)\n"
            "launcher_r2 timeout stage=runtime-signature pid=\\1 elapsed_s=(\\d+\\.\\d{3})\n")))
        << text;
    // The run threw and gave no pid back, so the log is the place to learn which process to look
    // for.
    pid = std::stoi(match[1]);
    // The time-out must not come early; the upper bound of 5 s leaves room for a slow machine.
    EXPECT_GE(std::stod(match[2]), 0.5);
    EXPECT_LT(std::stod(match[2]), 5.0);
    EXPECT_TRUE(collected(pid));
    // The note shows that the child got SIGTERM and could run its trap, which a SIGKILL would not
    // have allowed.
    EXPECT_EQ(readFile(terminated), "TERM\n");
    EXPECT_FALSE(runner.child());
}

TEST_F(StagedRunnerTest, AMissingProgramIsAStartFailure) {
    // The stage is logged as begun and then as failed, with no "started" line, since no child ever
    // ran. The error names the program by its file name, not its full path.
    EXPECT_EQ(errorText([&] { runner.run(temp / "absent", {}, std::nullopt, 300, true, "game"); }),
              "The file \u201cabsent\u201d couldn\u2019t be started. (No such file or directory)");
    expectLog(
        "launcher_r2 begin stage=game executable=absent limit_s=300\n"
        "launcher_r2 launch_failed stage=game\n");
    EXPECT_FALSE(runner.child());
    EXPECT_FALSE(runner.gameProcess());
}

TEST_F(StagedRunnerTest, AWorkingFolderThatCannotBeEnteredIsNamedInTheStartFailure) {
    writeFile(temp / "file", "x");
    // One folder is missing and the other is a plain file, which gives two different system errors
    // for the same step.
    const struct {
        fs::path folder;
        std::string reason;
    } cases[] = {
        {temp / "absent", "No such file or directory"},
        {temp / "file", "Not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(errorText([&] { runner.run("/bin/pwd", {}, c.folder, 300, true, "game"); }),
                  "The working folder \u201c" + c.folder.string() +
                      "\u201d of \u201cpwd\u201d couldn\u2019t be entered. (" + c.reason + ")");
        EXPECT_FALSE(runner.child());
        EXPECT_FALSE(runner.gameProcess());
    }
    // Both rows write to the same log, so the pair of lines must appear exactly twice.
    expectLog(
        "(launcher_r2 begin stage=game executable=pwd limit_s=300\n"
        "launcher_r2 launch_failed stage=game\n){2}");
}

TEST_F(StagedRunnerTest, WithoutALaunchLogNothingIsWrittenAndOutputIsDiscarded) {
    // Never opened, so this runner has no log to write to or to send the child's output to.
    LaunchLog closed;
    StagedRunner quiet(closed, [this] { return childEnvironment; });
    const fs::path seen = temp / "seen";
    // Inside the command substitution, $$ is still the pid of the outer shell, so readlink sees
    // that shell's own descriptors and not the pipe that collects its output.
    EXPECT_EQ(quiet.run("/bin/sh",
                        {"-c", "a=$(readlink /proc/$$/fd/1 /proc/$$/fd/2); echo \"$a\" > " +
                                   seen.string()},
                        std::nullopt, 300, false, "probe"),
              0);
    EXPECT_EQ(readFile(seen), "/dev/null\n/dev/null\n");
    // The fixture's log is open but belongs to the other runner, and must stay untouched.
    EXPECT_EQ(readFile(logFile), "");
}

TEST_F(StagedRunnerTest, CancellationBeforeTheStartStartsNothing) {
    // The cancellation outlasts the moment it is made: a run started afterwards must fail before
    // it logs even its "begin" line.
    runner.terminate();
    EXPECT_EQ(errorText([&] { sh("touch " + (temp / "ran").string()); }),
              "The operation couldn\u2019t be completed. (Preparation cancelled error 1.)");
    EXPECT_EQ(errorText([&] { runner.check(); }),
              "The operation couldn\u2019t be completed. (Preparation cancelled error 1.)");
    EXPECT_TRUE(runner.isCancelled());
    EXPECT_FALSE(fs::exists(temp / "ran"));
    EXPECT_EQ(readFile(logFile), "");
}

TEST_F(StagedRunnerTest, CancellationDuringTheRunStopsTheChildAndFails) {
    std::thread thread;
    std::string error;
    pid_t pid = startInBackground(thread, error, true);
    // The run was started with a game window, so the child also counts as the game process.
    EXPECT_EQ(runner.gameProcess(), pid);
    // check() throws only once cancelled; a running child alone is no reason.
    EXPECT_EQ(errorText([&] { runner.check(); }), "(no error)");
    runner.terminate();
    // The join must come before error is read, because the background thread writes it.
    thread.join();
    EXPECT_EQ(error, "The operation couldn\u2019t be completed. (Preparation cancelled error 1.)");
    EXPECT_TRUE(collected(pid));
    EXPECT_EQ(readFile(terminated), "TERM\n");
    EXPECT_FALSE(runner.child());
    EXPECT_FALSE(runner.gameProcess());
    const std::string pidText = std::to_string(pid);
    // The trap ends the child with status 0, yet the run fails: the cancellation decides the
    // result, and the child's own status appears just in the "stopped" line.
    expectLog(
        "launcher_r2 begin stage=game executable=sh limit_s=300\n"
        "launcher_r2 started stage=game pid=" +
        pidText +
        "\n"
        "launcher_r2 stop_requested stage=game pid=" +
        pidText +
        " how=terminate\n"
        "launcher_r2 stopped stage=game pid=" +
        pidText + " after_s=\\d+\\.\\d{3} status=0 reason=exit\n");
}

// How a cancelled child is stopped: who ends it, and what the log says.
struct StopCase {
    // Also becomes the last part of the test's name, so it has to be unique and made of letters
    // and digits.
    std::string name;
    bool closing;                    // its windows were asked to close
    std::string behaviour;           // sh commands; they make $READY once its trap is set
    std::vector<std::string> steps;  // the stop_requested lines' how=
    std::string outcome;             // the stopped line's status and reason
    double atLeast;                  // seconds from the cancellation to the run's end
};

// GoogleTest finds this function by its name and uses it to print the parameter; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const StopCase& row, std::ostream* out) {
    *out << row.name;
}

// A child told where its close request shows ($CLOSE) and where it tells it listens ($READY),
// stopped with short delays.
class StopFixture : public StagedRunnerTest {
  protected:
    // Runs after the base fixture is complete. Both variables are in place before a test starts a
    // child, and the scripts need them to find the marker files.
    StopFixture() {
        childEnvironment["CLOSE"] = (temp / "close").string();
        childEnvironment["READY"] = ready.string();
    }
    // Each delay is 0.8 s, so a child that ignores both the close request and SIGTERM is killed
    // after about 1.6 s.
    static constexpr StopDelays delays{.close = 0.8, .terminate = 0.8};

    // The game stage of `behaviour`'s child, running in the background, stopped with the delays
    // above; answers its pid.
    pid_t startGame(std::thread& thread, std::string& error, const std::string& behaviour) {
        // Set before the background thread exists, so the run sees the short delays from its
        // start.
        runner.setStopDelays(delays);
        return startInBackground(thread, error, true, {"-c", behaviour});
    }
    // The log's pattern from the stage's begin to the stop's `steps` (stop_requested how=).
    static std::string stopSteps(pid_t pid, const std::vector<std::string>& steps) {
        const std::string pidText = std::to_string(pid);
        // Here the pid is known and written into the pattern as plain digits. With no steps the
        // pattern ends after the "started" line, and the caller adds the line that closes the log.
        std::string pattern =
            "launcher_r2 begin stage=game executable=sh limit_s=300\n"
            "launcher_r2 started stage=game pid=" +
            pidText + "\n";
        for (const std::string& how : steps)
            pattern +=
                "launcher_r2 stop_requested stage=game pid=" + pidText + " how=" + how + "\n";
        return pattern;
    }
};

// Joins the fixture with the parameter; the rows are supplied by the instantiation further down.
class ChildStopTest : public StopFixture, public ::testing::WithParamInterface<StopCase> {};

TEST_P(ChildStopTest, ACancelledChildIsStoppedStepByStepAndCollectedBeforeTheRunFails) {
    const StopCase& row = GetParam();
    std::thread thread;
    std::string error;
    const pid_t pid = startGame(thread, error, row.behaviour);
    const auto cancelled = std::chrono::steady_clock::now();
    // Cancelled before the close file is written: a child that saw the file first could end on its
    // own, and the run would then be a normal end instead of a cancelled one.
    EXPECT_TRUE(runner.cancel(row.closing));
    if (row.closing) writeFile(temp / "close", "");
    thread.join();
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - cancelled).count();

    EXPECT_EQ(error, "The operation couldn\u2019t be completed. (Preparation cancelled error 1.)");
    // Collected before the run failed: not even a zombie is left.
    EXPECT_EQ(::kill(pid, 0), -1);
    // errno must be read before another call can change it. Asking once, without the polling of
    // collected(), is what proves that the child was gone by the time the run failed.
    EXPECT_EQ(errno, ESRCH);
    EXPECT_FALSE(runner.child());
    // The stop may not come before its delays have passed; 3 s are allowed on top. For the row
    // with both delays that means from 1.6 s to less than 4.6 s.
    EXPECT_GE(took, row.atLeast);
    EXPECT_LT(took, row.atLeast + 3);
    expectLog(stopSteps(pid, row.steps) + "launcher_r2 stopped stage=game pid=" +
              std::to_string(pid) + " after_s=\\d+\\.\\d{3} " + row.outcome + "\n");
}

// A request that came before the trap was set would end the shell by the signal itself.
const std::string closesWhenAsked =
    "touch \"$READY\"; while [ ! -e \"$CLOSE\" ]; do sleep 0.05; done; exit 0";
// Status 3 tells an end through the trap apart from an ordinary end with 0.
const std::string endsOnTermination =
    "trap 'exit 3' TERM; touch \"$READY\"; while :; do sleep 0.05; done";
// An empty trap ignores the signal, and programs started by the shell inherit that, so neither the
// shell nor its sleep reacts to SIGTERM. SIGKILL cannot be ignored.
const std::string deafToTermination =
    "trap '' TERM; touch \"$READY\"; while :; do sleep 0.05; done";

INSTANTIATE_TEST_SUITE_P(
    Cases, ChildStopTest,
    ::testing::Values(
        StopCase{
            "AskedToCloseItEndsByItself", true, closesWhenAsked, {}, "status=0 reason=exit", 0},
        StopCase{"AskedToCloseAndStayingItIsTerminatedAfterTheCloseDelay",
                 true,
                 endsOnTermination,
                 {"terminate"},
                 "status=3 reason=exit",
                 0.8},
        StopCase{"NotAskedToCloseItIsTerminatedAtOnce",
                 false,
                 endsOnTermination,
                 {"terminate"},
                 "status=3 reason=exit",
                 0},
        StopCase{"DeafToTerminationItIsKilledAfterTheTerminateDelay",
                 false,
                 deafToTermination,
                 {"terminate", "kill"},
                 "status=9 reason=signal",
                 0.8},
        StopCase{"AskedToCloseAndDeafItIsKilledAfterBothDelays",
                 true,
                 deafToTermination,
                 {"terminate", "kill"},
                 "status=9 reason=signal",
                 1.6}),
    [](const auto& info) { return info.param.name; });

// The player's close request: nothing is done to the child until the player decides.
enum class Choice { wait, close, keep, forceQuit, sessionEnds };
// A row lists the player's choices in order. An outcome left empty means that the request was
// withdrawn and the run ended as if nothing had been asked.
struct RequestCase {
    std::string name;
    std::string behaviour;  // sh commands, as for ChildStopTest
    std::vector<Choice> choices;
    // Compared when the choices contain keep; in the other rows it has no effect.
    bool kept;                       // whether the withdrawal, if any, was taken
    std::vector<std::string> steps;  // the stop_requested lines' how=
    std::string outcome;             // the stopped line's status and reason; empty: a normal end
};

void PrintTo(const RequestCase& row, std::ostream* out) {
    *out << row.name;
}

class RequestedStopTest : public StopFixture, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(RequestedStopTest, TheChildIsLeftAloneUntilThePlayerDecides) {
    const RequestCase& row = GetParam();
    std::thread thread;
    std::string error;
    const pid_t pid = startGame(thread, error, row.behaviour);
    // The request needs a running child, which startGame has waited for. It starts no delay: the
    // runner is not cancelled until a choice below says so.
    EXPECT_TRUE(runner.requestStop());
    const auto requested = std::chrono::steady_clock::now();
    // The choices are carried out on this thread while run() is still busy in the background.
    for (Choice choice : row.choices) {
        switch (choice) {
            case Choice::wait:
                // Longer than both delays: no step may come of them.
                std::this_thread::sleep_for(std::chrono::milliseconds(2000));
                EXPECT_EQ(::kill(pid, 0), 0);
                EXPECT_FALSE(runner.isCancelled());
                break;
            case Choice::close:
                writeFile(temp / "close", "");
                break;
            case Choice::keep:
                // A withdrawal is taken while the request is still open, but refused once the stop
                // has been made final by cancel().
                EXPECT_EQ(runner.withdrawStop(), row.kept);
                break;
            case Choice::forceQuit:
                // Without a close request to wait for, termination follows at once.
                EXPECT_TRUE(runner.cancel(false));
                break;
            case Choice::sessionEnds:
                // Here the close delay applies first. The script in this row ignores the close
                // file, and none is written, so SIGTERM follows after about 0.8 s.
                EXPECT_TRUE(runner.cancel(true));
                break;
        }
    }
    thread.join();
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - requested).count();

    const std::string pidText = std::to_string(pid);
    std::string pattern = stopSteps(pid, row.steps);
    if (row.outcome.empty()) {
        // The withdrawn request leaves no trace: run() returns normally and the log ends with the
        // usual "end" line instead of "stopped".
        EXPECT_EQ(error, "(no error)");
        EXPECT_FALSE(runner.isCancelled());
        pattern += "launcher_r2 end stage=game pid=" + pidText + " " + elapsed +
                   " status=0 reason=exit\nsh status=0 reason=exit\n";
    } else {
        EXPECT_EQ(error,
                  "The operation couldn\u2019t be completed. (Preparation cancelled error 1.)");
        // Holds also for a child that ended by itself while the player was still deciding: an open
        // request is enough to make the run count as cancelled.
        EXPECT_TRUE(runner.isCancelled());
        // Counted from the request, which began the stop, not from the choice.
        const std::string text = readFile(logFile);
        std::smatch after;
        ASSERT_TRUE(std::regex_search(text, after, std::regex("after_s=(\\d+\\.\\d{3})")));
        // The 0.2 s allow for the time between the log line and the end of the join. With a forced
        // quit after the 2 s wait, took is a little over 2; counting from the choice would give
        // far less than 1 and fail here.
        EXPECT_GE(std::stod(after[1]) + 0.2, took);
        pattern += "launcher_r2 stopped stage=game pid=" + pidText + " after_s=\\d+\\.\\d{3} " +
                   row.outcome + "\n";
    }
    expectLog(pattern);
    EXPECT_FALSE(runner.child());
}

// The wait comes first in three rows to show that an undecided request does nothing by itself. In
// the row that keeps the game, the close file is written after the withdrawal, so the child's
// status 0 is reported as its own end.
INSTANTIATE_TEST_SUITE_P(Choices, RequestedStopTest,
                         ::testing::Values(RequestCase{"ItEndsByItselfWhileThePlayerDecides",
                                                       closesWhenAsked,
                                                       {Choice::wait, Choice::close},
                                                       false,
                                                       {},
                                                       "status=0 reason=exit"},
                                           RequestCase{"ThePlayerForcesTheQuit",
                                                       endsOnTermination,
                                                       {Choice::wait, Choice::forceQuit},
                                                       false,
                                                       {"terminate"},
                                                       "status=3 reason=exit"},
                                           RequestCase{
                                               "ForcedAndDeafItIsKilledAfterTheTerminateDelay",
                                               deafToTermination,
                                               {Choice::forceQuit},
                                               false,
                                               {"terminate", "kill"},
                                               "status=9 reason=signal"},
                                           RequestCase{"ThePlayerKeepsItAndItsEndIsItsOwn",
                                                       closesWhenAsked,
                                                       {Choice::wait, Choice::keep, Choice::close},
                                                       true,
                                                       {},
                                                       ""},
                                           RequestCase{"OnceTheSessionEndsItCannotBeKept",
                                                       endsOnTermination,
                                                       {Choice::sessionEnds, Choice::keep},
                                                       false,
                                                       {"terminate"},
                                                       "status=3 reason=exit"}),
                         [](const auto& info) { return info.param.name; });

// Unlike terminate(), a refused request is not remembered, so the run that follows starts and ends
// normally.
TEST_F(StagedRunnerTest, ARequestWithoutAChildIsRefused) {
    EXPECT_FALSE(runner.requestStop());
    EXPECT_FALSE(runner.isCancelled());
    EXPECT_EQ(sh("exit 0"), 0);
}

TEST_F(StagedRunnerTest, TheChildGetsExactlyTheGivenEnvironmentAndFolder) {
    fs::create_directory(temp / "work");
    EXPECT_EQ(runner.run("/usr/bin/env", {}, std::nullopt, 300, false, "probe"), 0);
    EXPECT_EQ(runner.run("/bin/pwd", {}, temp / "work", 300, false, "probe"), 0);
    std::string text = readFile(logFile);
    // The leading newline ties MARK to the start of a line. The two variables must follow each
    // other directly, with nothing inherited between them.
    EXPECT_NE(text.find("\nMARK=m\nPATH=/usr/bin:/bin\n"), std::string::npos) << text;
    // Newlines on both sides make the folder a whole line, so a longer path that merely contains
    // it does not match.
    std::string folderLine = "\n";
    folderLine += (temp / "work").string();
    folderLine += '\n';
    EXPECT_NE(text.find(folderLine), std::string::npos) << text;
}

TEST_F(StagedRunnerTest, TheChildGetsNoStrayDescriptorAndDefaultSignals) {
    int stray = ::open("/dev/null", O_RDONLY);  // deliberately inheritable
    // Numbers 0 to 2 exist in the child anyway, so a stray one can be told apart only from 3
    // upwards.
    ASSERT_GE(stray, 3);
    struct sigaction ignore {
    }, previous{};
    // An ignored signal stays ignored across exec. Unless the runner restores the default, the
    // child would inherit this, survive its own kill -PIPE and exit with 0.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    // The script exits with 1 if the descriptor is open in the child and with 0 if it is not.
    int descriptor = sh("test -e /proc/self/fd/" + std::to_string(stray) + " && exit 1; exit 0");
    int pipeSignal = sh("kill -PIPE $$; exit 0");
    ::sigaction(SIGPIPE, &previous, nullptr);
    ::close(stray);
    // Compared after the signal handling and the descriptor have been put back, so a failed
    // expectation leaves nothing behind for other tests.
    EXPECT_EQ(descriptor, 0);
    EXPECT_EQ(pipeSignal, SIGPIPE);
}

TEST_F(StagedRunnerTest, TheChildDoesNotKeepTheInstallationLock) {
    const fs::path lockFile = temp / "setup.lock";
    std::thread thread;
    std::string error;
    pid_t pid;
    {
        // The block limits the life of the lock: it is released at the closing brace while the
        // child goes on running.
        InstallationLock lock(Folder::open(temp.path()));
        pid = startInBackground(thread, error, false);
        // An inherited descriptor would keep the lock alive after this process died without
        // unlocking; the explicit unlock below would hide it, so look at the child directly.
        for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
            // A descriptor may be gone between the listing and the reading; the result is then an
            // empty path, which differs from the lock file.
            std::error_code ignored;
            EXPECT_NE(fs::read_symlink(entry.path(), ignored), lockFile) << entry.path();
        }
    }
    // The child still runs; another open file description can take the lock at once.
    int fd = ::open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // flock conflicts between separate open file descriptions even within one process, so this
    // attempt is a real test. LOCK_NB makes it fail at once instead of hanging.
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);
    // Shows that the lock was free while the child was still there, and not because it had ended.
    EXPECT_EQ(::kill(pid, 0), 0);
    runner.terminate();
    thread.join();
    EXPECT_TRUE(collected(pid));
    EXPECT_EQ(readFile(terminated), "TERM\n");
}

// Whether another open file description could take the lock right now.
bool lockableFromElsewhere(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    // Also false when the file cannot be opened. A lock taken here goes away with the close below,
    // so asking does not keep the lock from others.
    const bool taken = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0) ::close(fd);
    return taken;
}

// The descriptors of a process, by number, and what each one is open on.
std::map<int, fs::path> descriptorsOf(pid_t pid) {
    // Sorted by number and comparable as a whole, so a test can demand an exact set of descriptors
    // and catch a surplus one.
    std::map<int, fs::path> result;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        std::error_code ignored;
        result[std::stoi(entry.path().filename())] = fs::read_symlink(entry.path(), ignored);
    }
    return result;
}

// Moves a descriptor to number 3, close-on-exec, for as long as it lives; what was there before
// comes back afterwards.
class AtDescriptorThree {
  public:
    // The old number 3 is first saved at 10 or above; saved_ is -1 if 3 was not open. fd must not
    // be 3 itself, because dup3 refuses equal numbers. fd also stays open under its own number.
    explicit AtDescriptorThree(int fd) : saved_(::fcntl(3, F_DUPFD_CLOEXEC, 10)) {
        ::dup3(fd, 3, O_CLOEXEC);
    }
    // Either puts the saved descriptor back at 3 and drops the spare copy, or closes 3 if nothing
    // was there.
    ~AtDescriptorThree() {
        if (saved_ >= 0) {
            ::dup3(saved_, 3, O_CLOEXEC);
            ::close(saved_);
        } else {
            ::close(3);
        }
    }
    // A copy would restore and close the same descriptors a second time.
    AtDescriptorThree(const AtDescriptorThree&) = delete;
    AtDescriptorThree& operator=(const AtDescriptorThree&) = delete;

  private:
    int saved_;
};

// The parameter tells whether the parent's lock descriptor is already number 3 when it is handed
// over.
class SharedLockTest : public StagedRunnerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SharedLockTest, AChildGivenTheLockHoldsItAsDescriptorThreeAloneAndOutlivesItsHolder) {
    const bool lockAtThree = GetParam();
    const fs::path lockFile = temp / "setup.lock";
    // Without a launch log, whose descriptor the lock may be moved onto below.
    LaunchLog closed;
    StagedRunner quiet(closed, [this] { return childEnvironment; });
    // Number 3 is taken, so the lock lands above it; the stray one is deliberately inheritable.
    const int filler = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // F_DUPFD picks the lowest free number from 20 up and leaves close-on-exec off, so this one
    // would reach the child unless the runner closes it.
    const int stray = ::fcntl(filler, F_DUPFD, 20);
    ASSERT_GE(stray, 20);
    std::thread thread;
    std::string error;
    pid_t pid;
    {
        auto lock = std::make_unique<InstallationLock>(Folder::open(temp.path()));
        std::unique_ptr<AtDescriptorThree> moved;
        int shared = lock->descriptor();
        // Needed for both parameters: it makes the plain case really start above 3, and
        // AtDescriptorThree cannot take 3 as its source.
        ASSERT_GT(shared, 3);
        if (lockAtThree) {
            moved = std::make_unique<AtDescriptorThree>(shared);
            // The delicate case, where source and target are the same number: a dup2 onto itself
            // does not clear close-on-exec, so the child would lose the lock at exec.
            shared = 3;
        }
        pid = startInBackground(thread, error, true, {}, shared, &quiet);
        // The child has its own copy by now, so number 3 can be given back in this process.
        moved.reset();
        ::close(stray);
        ::close(filler);
        // Compares the complete set: the child shares this process's standard input, its output
        // goes to /dev/null, and the lock sits at 3. The stray descriptor at 20 or above would
        // show up as an extra entry.
        EXPECT_EQ(descriptorsOf(pid), (std::map<int, fs::path>{{0, descriptorsOf(::getpid())[0]},
                                                               {1, "/dev/null"},
                                                               {2, "/dev/null"},
                                                               {3, lockFile}}));
        // As a launcher that dies leaves it: closed, never unlocked.
        lock->leaveToChild();
    }
    // An flock lock belongs to the open file description and lasts until its last descriptor is
    // closed. The child still has one, so the lock outlives its holder here; an explicit unlock
    // would have released it for both.
    EXPECT_FALSE(lockableFromElsewhere(lockFile));
    quiet.terminate();
    thread.join();
    EXPECT_TRUE(collected(pid));
    // With the child gone, its descriptor is closed too, and the lock is free again.
    EXPECT_TRUE(lockableFromElsewhere(lockFile));
}

// Bool() supplies false and true, which become the test names AboveThree and AtThree.
INSTANTIATE_TEST_SUITE_P(LockDescriptors, SharedLockTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "AtThree" : "AboveThree"; });

}  // namespace
}  // namespace velmora
