#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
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

const std::string elapsed = R"(elapsed_s=\d+\.\d{3})";

class StagedRunnerTest : public ::testing::Test {
  protected:
    test::TempDir temp;
    fs::path logFile = temp / "launch.log";
    fs::path terminated = temp / "terminated";
    fs::path ready = temp / "ready";
    LaunchLog log;
    EnvironmentMap childEnvironment{{"PATH", "/usr/bin:/bin"}, {"MARK", "m"}};
    StagedRunner runner{log, [this] { return childEnvironment; }};

    StagedRunnerTest() { log.open(logFile); }

    int sh(const std::string& script, bool gameWindow = false, double limit = 300) {
        return runner.run("/bin/sh", {"-c", script}, std::nullopt, limit, gameWindow, "probe");
    }
    // The log must match `pattern` once the child's own output, which may come before or after
    // the "started" line, is taken out.
    void expectLog(const std::string& pattern, const std::string& childOutput = "") {
        std::string text = readFile(logFile);
        if (!childOutput.empty()) {
            auto at = text.find(childOutput);
            ASSERT_NE(at, std::string::npos) << text;
            text.erase(at, childOutput.size());
        }
        EXPECT_TRUE(std::regex_match(text, std::regex(pattern))) << text;
    }
    // A child that notes a termination request in `terminated`, then ends; `ready` once it
    // listens for one.
    std::vector<std::string> notingTermination() const {
        return {"-c", "trap 'echo TERM > " + terminated.string() + "; exit 0' TERM; : > " +
                          ready.string() + "; while :; do sleep 0.05; done"};
    }
    // Runs in the background until the child exists; answers its pid.
    pid_t startInBackground(std::thread& thread, std::string& error, bool gameWindow) {
        thread = std::thread([&, gameWindow] {
            error = errorText(
                [&] { runner.run("/bin/sh", notingTermination(), std::nullopt, 300, gameWindow, "game"); });
        });
        for (int i = 0; i < 500 && !fs::exists(ready); ++i) ::usleep(10'000);
        EXPECT_TRUE(runner.child());
        return runner.child().value_or(-1);
    }
};

// The child has ended and been collected: a zombie would still answer kill(pid, 0).
bool collected(pid_t pid) {
    for (int i = 0; i < 500; ++i) {
        if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
        ::usleep(10'000);
    }
    return false;
}

TEST_F(StagedRunnerTest, AnExitStatusIsReturnedAndLogged) {
    EXPECT_EQ(sh("echo out; echo err >&2; exit 3"), 3);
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
    EXPECT_EQ(sh("exit 0", true), 0);
    EXPECT_FALSE(runner.gameEndedBySignal());
}

TEST_F(StagedRunnerTest, OutlivingTheLimitSendsSigtermAndFails) {
    pid_t pid = 0;
    try {
        runner.run("/bin/sh", notingTermination(), std::nullopt, 0.5, false, "runtime-signature");
        ADD_FAILURE() << "no time-out";
    } catch (const LauncherError& error) {
        EXPECT_EQ(error.text(), "Preparation timed out during runtime-signature. See launch.log.");
        EXPECT_EQ(error.domain(), error.text());
        EXPECT_EQ(error.code(), 2);
    }
    std::smatch match;
    std::string text = readFile(logFile);
    ASSERT_TRUE(std::regex_match(
        text, match,
        std::regex(
            "launcher_r2 begin stage=runtime-signature executable=sh limit_s=0\n"
            "launcher_r2 started stage=runtime-signature pid=(\\d+)\n"
            "launcher_r2 timeout stage=runtime-signature pid=\\1 elapsed_s=(\\d+\\.\\d{3})\n")))
        << text;
    pid = std::stoi(match[1]);
    EXPECT_GE(std::stod(match[2]), 0.5);
    EXPECT_LT(std::stod(match[2]), 5.0);
    EXPECT_TRUE(collected(pid));
    EXPECT_EQ(readFile(terminated), "TERM\n");
    EXPECT_FALSE(runner.child());
}

TEST_F(StagedRunnerTest, AMissingProgramIsAStartFailure) {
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
                  "The working folder \u201c" + c.folder.string() + "\u201d of \u201cpwd\u201d couldn\u2019t be entered. (" +
                      c.reason + ")");
        EXPECT_FALSE(runner.child());
        EXPECT_FALSE(runner.gameProcess());
    }
    expectLog(
        "(launcher_r2 begin stage=game executable=pwd limit_s=300\n"
        "launcher_r2 launch_failed stage=game\n){2}");
}

TEST_F(StagedRunnerTest, WithoutALaunchLogNothingIsWrittenAndOutputIsDiscarded) {
    LaunchLog closed;
    StagedRunner quiet(closed, [this] { return childEnvironment; });
    const fs::path seen = temp / "seen";
    EXPECT_EQ(quiet.run("/bin/sh",
                        {"-c", "a=$(readlink /proc/$$/fd/1 /proc/$$/fd/2); echo \"$a\" > " +
                                   seen.string()},
                        std::nullopt, 300, false, "probe"),
              0);
    EXPECT_EQ(readFile(seen), "/dev/null\n/dev/null\n");
    EXPECT_EQ(readFile(logFile), "");
}

TEST_F(StagedRunnerTest, CancellationBeforeTheStartStartsNothing) {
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
    EXPECT_EQ(runner.gameProcess(), pid);
    EXPECT_EQ(errorText([&] { runner.check(); }), "(no error)");
    runner.terminate();
    thread.join();
    EXPECT_EQ(error, "The operation couldn\u2019t be completed. (Preparation cancelled error 1.)");
    EXPECT_TRUE(collected(pid));
    EXPECT_EQ(readFile(terminated), "TERM\n");
    EXPECT_FALSE(runner.child());
    EXPECT_FALSE(runner.gameProcess());
    expectLog(
        "launcher_r2 begin stage=game executable=sh limit_s=300\n"
        "launcher_r2 started stage=game pid=" +
        std::to_string(pid) + "\n");
}

TEST_F(StagedRunnerTest, TheChildGetsExactlyTheGivenEnvironmentAndFolder) {
    fs::create_directory(temp / "work");
    EXPECT_EQ(runner.run("/usr/bin/env", {}, std::nullopt, 300, false, "probe"), 0);
    EXPECT_EQ(runner.run("/bin/pwd", {}, temp / "work", 300, false, "probe"), 0);
    std::string text = readFile(logFile);
    EXPECT_NE(text.find("\nMARK=m\nPATH=/usr/bin:/bin\n"), std::string::npos) << text;
    std::string folderLine = "\n";
    folderLine += (temp / "work").string();
    folderLine += '\n';
    EXPECT_NE(text.find(folderLine), std::string::npos) << text;
}

TEST_F(StagedRunnerTest, TheChildGetsNoStrayDescriptorAndDefaultSignals) {
    int stray = ::open("/dev/null", O_RDONLY);  // deliberately inheritable
    ASSERT_GE(stray, 3);
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    int descriptor = sh("test -e /proc/self/fd/" + std::to_string(stray) + " && exit 1; exit 0");
    int pipeSignal = sh("kill -PIPE $$; exit 0");
    ::sigaction(SIGPIPE, &previous, nullptr);
    ::close(stray);
    EXPECT_EQ(descriptor, 0);
    EXPECT_EQ(pipeSignal, SIGPIPE);
}

TEST_F(StagedRunnerTest, TheChildDoesNotKeepTheInstallationLock) {
    const fs::path lockFile = temp / "setup.lock";
    std::thread thread;
    std::string error;
    pid_t pid;
    {
        InstallationLock lock(lockFile);
        pid = startInBackground(thread, error, false);
        // An inherited descriptor would keep the lock alive after this process died without
        // unlocking; the explicit unlock below would hide it, so look at the child directly.
        for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
            std::error_code ignored;
            EXPECT_NE(fs::read_symlink(entry.path(), ignored), lockFile) << entry.path();
        }
    }
    // The child still runs; another open file description can take the lock at once.
    int fd = ::open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);
    EXPECT_EQ(::kill(pid, 0), 0);
    runner.terminate();
    thread.join();
    EXPECT_TRUE(collected(pid));
    EXPECT_EQ(readFile(terminated), "TERM\n");
}

}  // namespace
}  // namespace velmora
