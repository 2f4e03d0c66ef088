#pragma once

#include <optional>
#include <string>

#include "platform/Notifications.h"
#include "platform/linux/SessionBus.h"

namespace velmora {

// Notifications through the desktop's notification server on the session bus
// (org.freedesktop.Notifications). Without a bus, or without a server that answers, nothing is
// shown and nothing fails. Main thread; needs a QCoreApplication.
class FreedesktopNotifications : public Notifications {
  public:
    // `applicationName` is shown as the sender; `desktopEntry` names the desktop entry whose
    // icon the server may show beside it.
    FreedesktopNotifications(std::optional<std::string> sessionBusAddress,
                             std::string applicationName, std::string desktopEntry);

    // Sent without waiting for the server's answer, which is not looked at.
    void notify(const std::string& summary, const std::string& body) override;

  private:
    SessionBus bus_;
    std::string applicationName_;
    std::string desktopEntry_;
};

}  // namespace velmora
