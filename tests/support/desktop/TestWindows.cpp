/*
 * Starts the window helper on the given server and turns its ready line into window ids.
 */
#include "tests/support/desktop/TestWindows.h"

#include <sstream>
#include <stdexcept>

namespace velmora::test {

namespace {

std::vector<std::string> command(std::vector<std::string> windows) {
    windows.insert(windows.begin(), VELMORA_TEST_WINDOW);
    return windows;
}

}  // namespace

TestWindows::TestWindows(const XServer& server, std::vector<std::string> windows)
    : process_(command(std::move(windows)), {server.environment()}) {
    std::istringstream line(process_.readLine());
    std::string word;
    line >> word;
    if (word != "ready") throw std::runtime_error("velmora-test-window did not start");
    // Reads decimal ids, as in "ready 2097153 2097154", until extraction fails at the end of the
    // line.
    for (xcb_window_t window; line >> window;) windows_.push_back(window);
}

}  // namespace velmora::test
