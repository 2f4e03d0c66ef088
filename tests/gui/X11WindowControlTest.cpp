/*
 * Drives the X11 window control code with windows of separate test processes, once on a bare X
 * server and once under openbox. TestWindows supplies the windows, the workspace and X11AppEvents
 * act on them by process id, and WindowProbe reads the resulting state back from the server.
 * Window changes arrive asynchronously, so a test polls until one step has taken effect before it
 * starts the next. The tests outside the fixture cover the answers given when the process has
 * ended, has no suitable window, or no display can be reached.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "platform/linux/LinuxWorkspace.h"
#include "platform/x11/X11AppEvents.h"
#include "tests/support/TempDir.h"
#include "tests/support/desktop/Eventually.h"
#include "tests/support/desktop/TestWindows.h"
#include "tests/support/desktop/WindowProbe.h"

namespace velmora {
namespace {

using test::TestWindows;
using test::WindowProbe;
using test::XServer;

class X11WindowControlTest : public ::testing::TestWithParam<XServer::Manager> {
  protected:
    bool managed() const { return GetParam() == XServer::Manager::openbox; }

    // Hidden as the desktop shows it: iconified by the manager, or unmapped without one.
    bool hidden(xcb_window_t window) {
        // Not being viewable is too weak a sign under a manager, so the EWMH hidden state must be
        // set as well; without one, unmapping is all there is to see.
        return !probe.viewable(window) && (!managed() || probe.ewmhHidden(window));
    }
    // Not the negation of hidden(): under openbox, an unmapped window without the EWMH state is
    // neither shown nor hidden, so a poll for either waits until both signs agree.
    bool shown(xcb_window_t window) { return probe.viewable(window) && !probe.ewmhHidden(window); }
    // The window holding activation: the manager's active window, else the input focus.
    xcb_window_t active() { return managed() ? probe.activeWindow() : probe.inputFocus(); }
    // The top two client windows.
    std::vector<xcb_window_t> topTwo() {
        // The order runs from bottom to top, so the last element is the frontmost window.
        std::vector<xcb_window_t> order = probe.stacking();
        std::erase_if(order, [this](xcb_window_t window) { return !probe.viewable(window); });
        // Needs at least two viewable windows; with fewer, end() - 2 would lie before the start of
        // the vector.
        return {order.end() - 2, order.end()};
    }

    // Declared first because the members below are built from its display; being destroyed last,
    // it also outlives them.
    XServer server{GetParam()};
    std::shared_ptr<X11Display> display = std::make_shared<X11Display>(server.display());
    LinuxWorkspace workspace{display, std::nullopt};
    WindowProbe probe{server.display()};
};

TEST_P(X11WindowControlTest, HideHidesEveryWindowAndUnhideBringsThemBack) {
    TestWindows game(server, {"normal:240x150", "normal:300x200"});
    const xcb_window_t first = game.windows()[0], second = game.windows()[1];
    // Without this wait, a window that is not mapped yet would count as hidden in the bare run
    // before hide() had done anything.
    ASSERT_TRUE(test::eventually([&] { return shown(first) && shown(second); }));
    std::shared_ptr<RunningApplication> application = workspace.application(game.pid());
    ASSERT_NE(application, nullptr);

    application->hide();
    EXPECT_TRUE(test::eventually([&] { return hidden(first) && hidden(second); }));

    application->unhide();
    EXPECT_TRUE(test::eventually([&] { return shown(first) && shown(second); }));
}

TEST_P(X11WindowControlTest, ActivateAllWindowsBringsEveryWindowForwardAndActivatesTheTopOne) {
    TestWindows game(server, {"normal:240x150", "normal:300x200"});
    TestWindows other(server, {"normal:400x300"});
    const xcb_window_t first = game.windows()[0], second = game.windows()[1];
    ASSERT_TRUE(test::eventually(
        [&] { return shown(first) && shown(second) && shown(other.windows()[0]); }));
    // Give the other process the front first, so the activation has something to change.
    workspace.application(other.pid())->activateAllWindows();
    ASSERT_TRUE(test::eventually([&] { return active() == other.windows()[0]; }));

    workspace.application(game.pid())->activateAllWindows();
    EXPECT_TRUE(test::eventually([&] { return active() == second; }));
    // Bottom to top: the second window is on top and active, the first directly below it, so the
    // other process's window can no longer lie between or above them.
    EXPECT_EQ(topTwo(), (std::vector<xcb_window_t>{first, second}));
}

TEST_P(X11WindowControlTest, ReopenActivatesTheTopOrdinaryWindowOfALiveProcess) {
    // The expected target is the last window, index 2, so neither picking the first window nor
    // picking the dock would pass.
    TestWindows game(server, {"normal:240x150", "dock:300x40", "normal:200x800"});
    TestWindows other(server, {"normal:400x300"});
    ASSERT_TRUE(
        test::eventually([&] { return shown(game.windows()[2]) && shown(other.windows()[0]); }));
    workspace.application(other.pid())->activateAllWindows();
    ASSERT_TRUE(test::eventually([&] { return active() == other.windows()[0]; }));

    X11AppEvents events(display);
    EXPECT_EQ(test::errorText([&] { events.sendReopen(game.pid(), 1.0); }), "(no error)");
    EXPECT_TRUE(test::eventually([&] { return active() == game.windows()[2]; }));
}

TEST_P(X11WindowControlTest, ReopenReachesAnIconifiedWindow) {
    TestWindows game(server, {"normal:240x150"});
    const xcb_window_t window = game.windows()[0];
    ASSERT_TRUE(test::eventually([&] { return shown(window); }));
    workspace.application(game.pid())->hide();
    // The window must really be hidden first, or the final check could pass on the state from
    // before the reopen request.
    ASSERT_TRUE(test::eventually([&] { return hidden(window); }));

    X11AppEvents events(display);
    EXPECT_EQ(test::errorText([&] { events.sendReopen(game.pid(), 1.0); }), "(no error)");
    EXPECT_TRUE(test::eventually([&] { return shown(window) && active() == window; }));
}

TEST_P(X11WindowControlTest, CloseWindowsAsksEveryWindowThatTakesTheRequestShownOrIconified) {
    TestWindows game(server, {"normal:240x150", "noclose:300x200", "override:200x100",
                              "dock:300x40", "normal:320x240"});
    const std::vector<xcb_window_t>& windows = game.windows();
    // Waits for the two normal windows, the same two that are checked again after hide().
    ASSERT_TRUE(test::eventually([&] { return shown(windows[0]) && shown(windows[4]); }));
    std::shared_ptr<RunningApplication> application = workspace.application(game.pid());
    ASSERT_NE(application, nullptr);
    // The override-redirect window takes the request too, but is no top-level window of the
    // desktop's; the noclose one does not take it.
    const std::vector<xcb_window_t> asked = {windows[0], windows[3], windows[4]};
    // Reads one line of the form "close <window id>" for each expected window. The requests may
    // arrive in any order, so the ids are sorted before they are compared.
    auto requestsArrived = [&] {
        std::vector<xcb_window_t> arrived;
        for (size_t i = 0; i < asked.size(); ++i) {
            std::istringstream line(game.readLine(5));
            std::string word;
            // Keeps this value if the line is empty, so a missing id shows up as a mismatch.
            xcb_window_t window = XCB_WINDOW_NONE;
            line >> word >> window;
            EXPECT_EQ(word, "close");
            arrived.push_back(window);
        }
        std::sort(arrived.begin(), arrived.end());
        return arrived;
    };
    std::vector<xcb_window_t> expected = asked;
    std::sort(expected.begin(), expected.end());

    // The result counts the windows asked, not windows closed: the test process keeps them open,
    // and the second call below gets 3 again.
    EXPECT_EQ(application->closeWindows(), 3);
    EXPECT_EQ(requestsArrived(), expected);

    application->hide();
    ASSERT_TRUE(test::eventually([&] { return hidden(windows[0]) && hidden(windows[4]); }));
    EXPECT_EQ(application->closeWindows(), 3);
    EXPECT_EQ(requestsArrived(), expected);
    // Six lines have been read by now, three for each call. A seventh would mean that a window
    // outside the expected set was asked too, so the wait has to end in the exception.
    EXPECT_THROW(game.readLine(0.5), std::runtime_error);

    const pid_t ended = game.pid();
    game.stop();
    EXPECT_EQ(workspace.application(ended), nullptr);
    // The object obtained while the process ran stays usable after its end and finds nothing to
    // ask, whereas a new lookup answers null.
    EXPECT_EQ(application->closeWindows(), 0);
}

TEST(X11WindowsWithoutADisplay, CloseNothing) {
    X11Windows windows(std::make_shared<X11Display>("velmora-no-display"));
    // Uses the test's own process id, so an ended process cannot be the reason for the 0.
    EXPECT_EQ(windows.requestClose(::getpid()), 0);
}

INSTANTIATE_TEST_SUITE_P(Managers, X11WindowControlTest,
                         ::testing::Values(XServer::Manager::none, XServer::Manager::openbox),
                         [](const auto& info) {
                             return info.param == XServer::Manager::none ? "BareXvfb" : "Openbox";
                         });

// Builds the complete message for an exact comparison: process 42 with reason "the process has no
// window" gives "The reopen request to process 42 failed: the process has no window."
std::string reopenFailure(pid_t pid, const std::string& reason) {
    return "The reopen request to process " + std::to_string(pid) + " failed: " + reason + ".";
}

TEST(X11AppEventsFailures, NameWhyTheReopenRequestCouldNotBeSent) {
    XServer server(XServer::Manager::openbox);
    auto display = std::make_shared<X11Display>(server.display());
    X11AppEvents events(display);

    TestWindows ended(server, {"normal:240x150"});
    const pid_t endedPid = ended.pid();
    ended.stop();
    EXPECT_EQ(test::errorText([&] { events.sendReopen(endedPid, 1.0); }),
              reopenFailure(endedPid, "the process is not running"));

    // The child exits at once but is reaped only after the check, so its process id still exists
    // while nothing runs under it.
    const pid_t zombie = ::fork();
    if (zombie == 0) ::_exit(0);
    // In /proc stat, the state letter follows the parenthesised process name, so ") Z " marks a
    // zombie. The poll covers the time until the child has exited.
    ASSERT_TRUE(test::eventually([&] {
        return test::readFile("/proc/" + std::to_string(zombie) + "/stat").find(") Z ") !=
               std::string::npos;
    }));
    EXPECT_EQ(test::errorText([&] { events.sendReopen(zombie, 1.0); }),
              reopenFailure(zombie, "the process is not running"));
    ::waitpid(zombie, nullptr, 0);

    TestWindows panelOnly(server, {"dock:300x40"});
    // The test process is alive but owns no window; the dock's process below owns one that does
    // not qualify. Both must give the same reason.
    EXPECT_EQ(test::errorText([&] { events.sendReopen(::getpid(), 1.0); }),
              reopenFailure(::getpid(), "the process has no window"));
    EXPECT_EQ(test::errorText([&] { events.sendReopen(panelOnly.pid(), 1.0); }),
              reopenFailure(panelOnly.pid(), "the process has no window"));

    // The same process id gave "no window" above, so the different reason here comes from the
    // display alone.
    X11AppEvents noDisplay(std::make_shared<X11Display>("velmora-no-display"));
    EXPECT_EQ(test::errorText([&] { noDisplay.sendReopen(::getpid(), 1.0); }),
              reopenFailure(::getpid(), "no X display is available"));
}

}  // namespace
}  // namespace velmora
