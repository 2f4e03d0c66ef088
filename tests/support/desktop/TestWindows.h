#pragma once

#include <xcb/xcb.h>

#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/desktop/XServer.h"

namespace velmora::test {

// velmora-test-window running on a test's X server, with the windows it opened.
class TestWindows {
  public:
    // Each window is KIND:WIDTHxHEIGHT (see the helper); waits until the server has every window.
    TestWindows(const XServer& server, std::vector<std::string> windows);

    pid_t pid() const { return process_.pid(); }
    // The windows in the order asked for.
    const std::vector<xcb_window_t>& windows() const { return windows_; }
    // Ends the helper (SIGTERM) and reaps it.
    void stop() { process_.stop(); }
    // The helper's next line after "ready" (a close request that reached a window); throws when
    // none comes in time.
    std::string readLine(double timeoutSeconds) { return process_.readLine(timeoutSeconds); }

  private:
    ChildProcess process_;
    std::vector<xcb_window_t> windows_;
};

}  // namespace velmora::test
