/*
 * Checks which windows X11WindowList reports, and with what owner, layer and size, on a bare X
 * server and under openbox. Each test starts its own server, creates the list before any test
 * window exists, and polls until the list matches, so later changes must show up in new calls to
 * onScreen(). The last test separates an empty list from no answer at all.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "platform/x11/X11WindowList.h"
#include "tests/support/desktop/Eventually.h"
#include "tests/support/desktop/TestWindows.h"

namespace velmora {
namespace {

using test::TestWindows;
using test::XServer;

// owner, layer, width, height
using Entry = std::tuple<pid_t, int, double, double>;

// Reduces the list to one process's windows, sorted by layer, width and height, so expected
// entries must be written in that order: {25, 220, 90} comes before {25, 300, 40}. If onScreen()
// has no answer, value() throws.
std::vector<Entry> entriesOf(X11WindowList& list, pid_t owner) {
    std::vector<Entry> entries;
    const std::vector<WindowInfo> windows = list.onScreen().value();
    for (const WindowInfo& window : windows) {
        if (window.owner == owner)
            entries.emplace_back(window.owner, window.layer, window.width, window.height);
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

class X11WindowListTest : public ::testing::TestWithParam<XServer::Manager> {};

TEST_P(X11WindowListTest, ListsEveryViewableWindowWithItsOwnerLayerAndSize) {
    XServer server(GetParam());
    X11WindowList list(std::make_shared<X11Display>(server.display()));
    // Seven windows, of which five are expected. Filtering by owner would miss one listed under
    // another process id, so the total is compared as well: 5 + 1 for the other process makes 6.
    TestWindows game(server,
                     {"normal:200x800", "dock:300x40", "normal:240x150", "notification:220x90",
                      "override:120x60", "desktop:1920x1200", "nopid:640x480"});
    TestWindows other(server, {"normal:240x150"});
    const pid_t pid = game.pid();
    const std::vector<Entry> expected = {{pid, 0, 200, 800},
                                         {pid, 0, 240, 150},
                                         {pid, 25, 220, 90},
                                         {pid, 25, 300, 40},
                                         {pid, 101, 120, 60}};

    // A window manager maps its clients in its own time.
    const std::vector<Entry> expectedOther = {{other.pid(), 0, 240, 150}};
    // Kept outside the poll so that, after a timeout, the comparisons below print the last lists
    // read.
    std::vector<Entry> seen, seenOther;
    EXPECT_TRUE(test::eventually([&] {
        seen = entriesOf(list, pid);
        seenOther = entriesOf(list, other.pid());
        return seen == expected && seenOther == expectedOther;
    }));
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(seenOther, expectedOther);
    // The desktop window and the window without a pid are not listed at all.
    EXPECT_EQ(list.onScreen()->size(), expected.size() + 1);
}

TEST_P(X11WindowListTest, LeavesOutWindowsOfAProcessThatEnded) {
    XServer server(GetParam());
    X11WindowList list(std::make_shared<X11Display>(server.display()));
    TestWindows game(server, {"normal:240x150"});
    const pid_t pid = game.pid();
    // The window must have been listed once, or the empty list below would prove nothing about the
    // process ending.
    ASSERT_TRUE(test::eventually([&] { return entriesOf(list, pid).size() == 1; }));
    game.stop();
    EXPECT_TRUE(test::eventually([&] { return list.onScreen()->empty(); }));
}

INSTANTIATE_TEST_SUITE_P(Managers, X11WindowListTest,
                         ::testing::Values(XServer::Manager::none, XServer::Manager::openbox),
                         [](const auto& info) {
                             return info.param == XServer::Manager::none ? "BareXvfb" : "Openbox";
                         });

TEST(X11WindowListWithoutDisplay, AnswersNothingOnceTheServerIsGone) {
    // Held by pointer so that the server can be ended in the middle of the test while the list
    // lives on.
    auto server = std::make_unique<XServer>();
    X11WindowList list(std::make_shared<X11Display>(server->display()));
    // No window has been created, yet a reachable server still gives an answer.
    ASSERT_TRUE(list.onScreen().has_value());
    server.reset();
    EXPECT_FALSE(list.onScreen().has_value());
}

}  // namespace
}  // namespace velmora
