#include "platform/linux/FreedesktopNotifications.h"

#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace velmora {

namespace {

// The server's own choice of how long the notification stays.
constexpr int kServerDefaultTimeout = -1;

}  // namespace

FreedesktopNotifications::FreedesktopNotifications(std::optional<std::string> sessionBusAddress,
                                                   std::string applicationName,
                                                   std::string desktopEntry)
    : bus_(std::move(sessionBusAddress)),
      applicationName_(std::move(applicationName)),
      desktopEntry_(std::move(desktopEntry)) {}

void FreedesktopNotifications::notify(const std::string& summary, const std::string& body) {
    std::optional<QDBusConnection> connection = bus_.connection();
    if (!connection) return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    const QVariantMap hints{
        {QStringLiteral("desktop-entry"), QString::fromStdString(desktopEntry_)}};
    call << QString::fromStdString(applicationName_) << 0u << QString()
         << QString::fromStdString(summary) << QString::fromStdString(body) << QStringList()
         << hints << kServerDefaultTimeout;
    // Sent, not called: nothing waits for the server, which the bus starts if it can, and a bus
    // without one answers an error that nobody reads.
    connection->send(call);
}

}  // namespace velmora
