/*
 * Answers Notify calls on a bus connection and keeps what each one carried, in order of arrival.
 * Qt hands calls for the object's path to handleMessage, which appends to the list that
 * waitForShown polls while it runs the thread's events. The object is registered before the
 * service name is taken, so that a client that sees the name finds the object there.
 */
#include "tests/support/desktop/NotificationServer.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <atomic>

#include "tests/support/desktop/Eventually.h"

namespace velmora::test {

namespace {

const QString interface = QStringLiteral("org.freedesktop.Notifications");

// Qt answers a name already in use with the existing connection, so each server takes a new one:
// notification-server-0, then notification-server-1.
QString connectionName() {
    static std::atomic<unsigned> counter{0};
    return QStringLiteral("notification-server-%1").arg(counter++);
}

}  // namespace

NotificationServer::NotificationServer(const std::string& address)
    : name_(connectionName()),
      connection_(QDBusConnection::connectToBus(QString::fromStdString(address), name_)) {
    connection_.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), this);
    registered_ = connection_.registerService(interface);
}

NotificationServer::~NotificationServer() {
    QDBusConnection::disconnectFromBus(name_);
}

bool NotificationServer::waitForShown(std::size_t count) {
    return eventually([&] {
        QCoreApplication::processEvents();
        return shown_.size() >= count;
    });
}

QString NotificationServer::introspect(const QString&) const {
    return QStringLiteral("<interface name=\"%1\"><method name=\"Notify\"/></interface>")
        .arg(interface);
}

bool NotificationServer::handleMessage(const QDBusMessage& message,
                                       const QDBusConnection& connection) {
    // The signature fixes eight arguments and their types, which the indexed reads below rely on.
    if (message.interface() != interface || message.member() != QStringLiteral("Notify") ||
        message.signature() != QStringLiteral("susssasa{sv}i")) {
        return false;
    }
    const QList<QVariant> arguments = message.arguments();
    shown_.push_back({
        .application = arguments[0].toString(),
        .replaces = arguments[1].toUInt(),
        .icon = arguments[2].toString(),
        .summary = arguments[3].toString(),
        .body = arguments[4].toString(),
        .actions = arguments[5].toStringList(),
        .hints = qdbus_cast<QVariantMap>(arguments[6]),
        .timeout = arguments[7].toInt(),
    });
    // The id is the count with this entry included: 1 for the first, and a new one even when the
    // call names an id to replace.
    connection.send(message.createReply(QVariant::fromValue(static_cast<uint>(shown_.size()))));
    return true;
}

}  // namespace velmora::test
