/*
 * Passes a reopen request on to X11Windows, whose PlatformError on failure reaches the caller.
 */
#include "platform/x11/X11AppEvents.h"

namespace velmora {

X11AppEvents::X11AppEvents(std::shared_ptr<X11Display> display) : windows_(std::move(display)) {}

void X11AppEvents::sendReopen(pid_t pid, double timeoutSeconds) {
    windows_.requestActivation(pid, timeoutSeconds);
}

}  // namespace velmora
