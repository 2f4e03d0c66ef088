#include "platform/linux/SessionBusInstance.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>

namespace velmora {

namespace {

const QString objectPath = QStringLiteral("/");
const QString reopenMethod = QStringLiteral("Reopen");
// The holder answers at once and reopens afterwards; only a hung holder takes this long.
constexpr int kReopenTimeoutMs = 5000;

}  // namespace

// Answers Reopen calls on the object path at once, on the thread that made it (the main thread),
// and leaves the reopen work to that thread's next turn, so the caller never waits for it.
class ReopenObject : public QDBusVirtualObject {
  public:
    ReopenObject(QString interface, std::function<void()> reopen)
        : interface_(std::move(interface)), reopen_(std::move(reopen)) {}

    QString introspect(const QString&) const override {
        return QStringLiteral("<interface name=\"%1\"><method name=\"%2\"/></interface>")
            .arg(interface_, reopenMethod);
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.type() != QDBusMessage::MethodCallMessage || message.member() != reopenMethod ||
            message.interface() != interface_) {
            return false;
        }
        connection.send(message.createReply());
        QMetaObject::invokeMethod(this, reopen_, Qt::QueuedConnection);
        return true;
    }

  private:
    QString interface_;
    std::function<void()> reopen_;
};

SessionBusInstance::SessionBusInstance(std::optional<std::string> sessionBusAddress)
    : bus_(std::move(sessionBusAddress)) {}

SessionBusInstance::~SessionBusInstance() = default;

SingleInstance::Claim SessionBusInstance::claim(const std::string& name,
                                                std::function<void()> reopen) {
    std::optional<QDBusConnection> connection = bus_.connection();
    if (!connection) return Claim::unavailable;
    const QString service = QString::fromStdString(name);
    // Exported before the name is owned, so no request finds the name without the method.
    auto object = std::make_unique<ReopenObject>(service, std::move(reopen));
    if (!connection->registerVirtualObject(objectPath, object.get())) return Claim::unavailable;
    QDBusReply<QDBusConnectionInterface::RegisterServiceReply> owned =
        connection->interface()->registerService(service,
                                                 QDBusConnectionInterface::DontQueueService,
                                                 QDBusConnectionInterface::DontAllowReplacement);
    if (owned.isValid() && owned.value() == QDBusConnectionInterface::ServiceRegistered) {
        object_ = std::move(object);
        return Claim::first;
    }
    connection->unregisterObject(objectPath);
    if (!owned.isValid()) return Claim::unavailable;
    const QDBusMessage call =
        QDBusMessage::createMethodCall(service, objectPath, service, reopenMethod);
    const QDBusMessage reply = connection->call(call, QDBus::Block, kReopenTimeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage ? Claim::forwarded : Claim::unavailable;
}

}  // namespace velmora
