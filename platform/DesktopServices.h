#pragma once

#include "platform/Notifications.h"
#include "platform/WindowList.h"
#include "platform/Workspace.h"

namespace velmora {

// The desktop services the launcher talks to.
struct DesktopServices {
    Workspace& workspace;
    WindowList& windows;
    AppEvents& events;
    Notifications& notifications;
};

}  // namespace velmora
