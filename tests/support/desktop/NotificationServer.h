#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QStringList>
#include <QVariantMap>
#include <string>
#include <vector>

namespace velmora::test {

// The desktop's notification server on a session bus, as far as Notify goes, played by the test
// process on a connection of its own: it answers on the thread that made it, once that thread
// runs its events.
class NotificationServer : public QDBusVirtualObject {
  public:
    // What it was asked to show.
    struct Shown {
        QString application;
        uint replaces = 0;
        QString icon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int timeout = 0;
    };

    explicit NotificationServer(const std::string& address);
    ~NotificationServer() override;

    // Whether it owns the server's name on the bus.
    bool registered() const { return registered_; }
    const std::vector<Shown>& shown() const { return shown_; }
    // Runs this thread's events until `count` notifications were shown, for up to 10 s.
    bool waitForShown(std::size_t count);

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

  private:
    QString name_;
    QDBusConnection connection_;
    bool registered_ = false;
    std::vector<Shown> shown_;
};

}  // namespace velmora::test
