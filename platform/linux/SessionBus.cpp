#include "platform/linux/SessionBus.h"

#include <atomic>
#include <cstdlib>

namespace velmora {

std::optional<std::string> SessionBus::addressFromEnvironment() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) return std::nullopt;
    return address;
}

SessionBus::SessionBus(std::optional<std::string> address) : address_(std::move(address)) {
    // Qt keeps connections by name for the whole process; each bus object gets its own.
    static std::atomic<unsigned> counter{0};
    name_ = QStringLiteral("velmora-session-bus-%1").arg(counter++);
}

SessionBus::~SessionBus() {
    if (address_) QDBusConnection::disconnectFromBus(name_);
}

std::optional<QDBusConnection> SessionBus::connection() {
    if (!address_) return std::nullopt;
    QDBusConnection connection(name_);
    if (!connection.isConnected()) {
        // A failed attempt stays registered under the name; drop it so the next call tries again.
        QDBusConnection::disconnectFromBus(name_);
        connection = QDBusConnection::connectToBus(QString::fromStdString(*address_), name_);
    }
    if (!connection.isConnected()) return std::nullopt;
    return connection;
}

}  // namespace velmora
