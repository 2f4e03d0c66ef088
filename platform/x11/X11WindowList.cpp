/*
 * Turns the display's client windows into the list of what is on screen, asking the server anew on
 * each call. A missing display or a lost connection gives nullopt, so an empty list means that no
 * viewable window was found.
 */
#include "platform/x11/X11WindowList.h"

#include "platform/x11/ClientWindows.h"

namespace velmora {

X11WindowList::X11WindowList(std::shared_ptr<X11Display> display) : display_(std::move(display)) {}

std::optional<std::vector<WindowInfo>> X11WindowList::onScreen() {
    std::shared_ptr<X11Connection> connection = display_->connection();
    if (!connection) return std::nullopt;
    std::vector<WindowInfo> result;
    for (const ClientWindow& window : clientWindows(*connection)) {
        if (!window.viewable) continue;
        result.push_back({window.pid, window.layer, static_cast<double>(window.width),
                          static_cast<double>(window.height)});
    }
    // A connection lost during the questions answered nothing trustworthy.
    if (connection->broken()) return std::nullopt;
    return result;
}

}  // namespace velmora
