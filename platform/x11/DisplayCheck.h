#pragma once

#include <optional>
#include <string>

namespace velmora {

// Why the launcher's window cannot be shown, or nothing when it can. Qt's X11 platform aborts the
// process when its display does not answer, so this is asked before the application object is
// made. A platform chosen in QT_QPA_PLATFORM other than xcb is left to Qt.
std::optional<std::string> unusableDisplay();

}  // namespace velmora
