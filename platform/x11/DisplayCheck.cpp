/*
 * Finds out before Qt starts whether the X display can be reached, by opening a connection that is
 * closed again at once.
 */
#include "platform/x11/DisplayCheck.h"

#include <cstdlib>
#include <string_view>

#include "platform/x11/X11Display.h"

namespace velmora {

std::optional<std::string> unusableDisplay() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    // "xcb" and "xcb;wayland" go on to the check, as does an unset or empty value; "wayland;xcb"
    // does not.
    if (platform && *platform && !std::string_view(platform).starts_with("xcb"))
        return std::nullopt;
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        return "cannot show the launcher's window: DISPLAY is not set. Start it from a desktop "
               "session.";
    }
    if (!X11Connection::open(display)) {
        return "cannot show the launcher's window: the display \"" + std::string(display) +
               "\" does not answer.";
    }
    return std::nullopt;
}

}  // namespace velmora
