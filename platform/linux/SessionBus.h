#pragma once

#include <QDBusConnection>
#include <optional>
#include <string>

namespace velmora {

// A private connection to the user's session bus, opened on first use.
class SessionBus {
  public:
    // The address in $DBUS_SESSION_BUS_ADDRESS; nothing when it is unset or empty. No other
    // way to find or start a bus is tried, so a process outside a desktop session has no bus.
    static std::optional<std::string> addressFromEnvironment();

    // Nothing: there is no session bus.
    explicit SessionBus(std::optional<std::string> address);
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    // Nothing when there is no bus or it cannot be reached.
    std::optional<QDBusConnection> connection();

  private:
    std::optional<std::string> address_;
    QString name_;
};

}  // namespace velmora
