#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "files/FileCalls.h"
#include "main/ArmStandaloneLauncher.h"
#include "tests/launcher/DesktopFakes.h"
#include "tests/support/TempDir.h"

namespace velmora::test {

// The one Qt application of the test process, on the offscreen platform unless told otherwise.
void ensureApplication();
// Runs the main thread's queued work until `done` holds or `seconds` have passed.
bool processEventsUntil(const std::function<bool()>& done, double seconds = 10);

// Presses a button as assistive technology, or a click, does.
void press(QPushButton* button);

// The launch log's line that opens a launch's part of it (`kind` "session") or tells of a launch
// handed over ("reopen_forwarded"), as LauncherFixture::log() shows it.
std::string sessionLine(const std::string& kind = "session");

// How one launch ended: nothing for a normal end, else the error's code and text.
struct LaunchEnd {
    int code = 0;
    std::string text;
    bool operator==(const LaunchEnd&) const = default;
};
void PrintTo(const LaunchEnd& end, std::ostream* out);

// A launcher over a complete, valid installation in a temporary home folder, with fakes of the
// desktop and of the update stage, and shell scripts for codesign and bin/wine.
class LauncherFixture : public ::testing::Test {
  public:
    LauncherFixture();
    ~LauncherFixture() override;

    std::unique_ptr<ArmStandaloneLauncher> makeLauncher();
    std::unique_ptr<ArmStandaloneLauncher> makeLauncher(DesktopServices desktop);
    // A launcher started as the application starts it: attached to the application, its window
    // shown and the launch sequence on its own thread, which the launcher joins when it goes.
    std::unique_ptr<ArmStandaloneLauncher> startLauncher();
    // Runs start() on this thread; a failure goes through failed() as in the application.
    std::optional<LaunchEnd> launch(ArmStandaloneLauncher& launcher);

    std::filesystem::path state() const;
    std::filesystem::path runtime() const { return state() / "Runtime/wine"; }
    // The game: a shell script body run as bin/wine.
    void game(const std::string& body);
    void codesign(const std::string& body);
    // The launch log with pids, elapsed times and session times replaced by P and T; "(none)"
    // when absent.
    std::string log() const;
    // Whether the installation lock can be taken now.
    bool lockFree() const;

    TempDir dir;
    // The user's home folder; the installation is made in the one given here.
    std::filesystem::path home = dir / "home";
    FakeHostFacts host;
    FakeMounts mounts;
    FakeWorkspace workspace;
    FakeWindowList windows;
    FakeAppEvents events{workspace.journal};
    FakeNotifications notifications{workspace.journal};
    InstallationConstants constants;
    ApprovedExternalFolder approved;
    // The update stage; by default ready at version 0 without a fallback.
    UpdateStage update;
    // File calls that fail on purpose, for as long as the test runs.
    std::unique_ptr<ScopedFileCalls> failingFileCalls;

  private:
    std::unique_ptr<ArmStandaloneLauncher> unshownLauncher(DesktopServices desktop);
};

}  // namespace velmora::test
