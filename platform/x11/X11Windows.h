#pragma once

#include <sys/types.h>

#include <memory>

#include "platform/x11/X11Display.h"

namespace velmora {

// Hiding, showing and activating the windows of one process on an X display. With a window
// manager these are EWMH and ICCCM requests to it; without one this class does the manager's part
// itself (unmapping, mapping, raising, focusing). Without a display they do nothing.
class X11Windows {
  public:
    explicit X11Windows(std::shared_ptr<X11Display> display);

    // Iconifies every window of the process.
    void hide(pid_t pid);
    // Brings the iconified windows of the process back, without activating them.
    void unhide(pid_t pid);
    // Activates every window of the process, its topmost one last so that it ends up in front.
    void activateAll(pid_t pid);
    // Sends WM_DELETE_WINDOW to every shown or iconified top-level window of the process that
    // takes it, as a window manager does for the close button, and answers how many were sent.
    int requestClose(pid_t pid);
    // Asks for the activation of the process's main window (its topmost ordinary window) and
    // waits until the X server has taken the request. Fails with a PlatformError when the process
    // is gone or has no window, when there is no display, or when the server does not answer in
    // time.
    void requestActivation(pid_t pid, double timeoutSeconds);

  private:
    std::shared_ptr<X11Display> display_;
};

}  // namespace velmora
