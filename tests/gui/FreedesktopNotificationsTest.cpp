// Notifications over a session bus of the test's own, to a notification server played by this
// process on a connection of its own. The suite's Qt application is LinuxWorkspaceTest's.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <chrono>

#include "platform/linux/FreedesktopNotifications.h"
#include "tests/support/desktop/Eventually.h"
#include "tests/support/desktop/PrivateSessionBus.h"

namespace velmora {
namespace {

// What a notification server was asked to show.
struct Shown {
    QString application;
    uint replaces;
    QString icon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int timeout;
};

// The desktop's notification server, as far as Notify goes.
class NotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

  public:
    // Serves on its own connection to the bus at `address` until it goes.
    explicit NotificationServer(const std::string& address)
        : connection_(QDBusConnection::connectToBus(QString::fromStdString(address),
                                                    QStringLiteral("notification-server"))) {
        connection_.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                   QDBusConnection::ExportAllSlots);
        registered = connection_.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }
    ~NotificationServer() override {
        QDBusConnection::disconnectFromBus(QStringLiteral("notification-server"));
    }

    bool registered = false;
    std::vector<Shown> shown;

  public slots:
    uint Notify(const QString& application, uint replaces, const QString& icon,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int timeout) {
        shown.push_back({application, replaces, icon, summary, body, actions, hints, timeout});
        return static_cast<uint>(shown.size());
    }

  private:
    QDBusConnection connection_;
};

const std::string summary = "Velmora V41 Iron Tide";
const std::string note = "Update unavailable. Using verified original V41 files.";

// Runs this thread's events until `count` notifications were shown.
bool shownCount(const NotificationServer& server, std::size_t count) {
    return test::eventually([&] {
        QCoreApplication::processEvents();
        return server.shown.size() >= count;
    });
}

TEST(FreedesktopNotificationsTest, TheServerIsToldTheSummaryTheBodyAndTheDesktopEntry) {
    test::PrivateSessionBus bus;
    NotificationServer server(bus.address());
    ASSERT_TRUE(server.registered);
    FreedesktopNotifications notifications(bus.address(), "Velmora", "com.velmora.Launcher");
    notifications.notify(summary, note);
    ASSERT_TRUE(shownCount(server, 1));
    const Shown& shown = server.shown.front();
    EXPECT_EQ(shown.application.toStdString(), "Velmora");
    EXPECT_EQ(shown.replaces, 0u);
    EXPECT_EQ(shown.icon.toStdString(), "");
    EXPECT_EQ(shown.summary.toStdString(), summary);
    EXPECT_EQ(shown.body.toStdString(), note);
    EXPECT_TRUE(shown.actions.isEmpty());
    EXPECT_EQ(
        shown.hints,
        (QVariantMap{{QStringLiteral("desktop-entry"), QStringLiteral("com.velmora.Launcher")}}));
    // The server decides how long it stays.
    EXPECT_EQ(shown.timeout, -1);
}

TEST(FreedesktopNotificationsTest, WithoutAServerNothingIsShownNothingFailsAndALaterOneIsTold) {
    test::PrivateSessionBus bus;
    FreedesktopNotifications notifications(bus.address(), "Velmora", "com.velmora.Launcher");
    // Nobody answers: the call does not wait for the bus's error.
    const auto before = std::chrono::steady_clock::now();
    EXPECT_NO_THROW(notifications.notify(summary, note));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));

    // The connection stays good for a server that comes later.
    NotificationServer server(bus.address());
    ASSERT_TRUE(server.registered);
    notifications.notify(summary, "second");
    ASSERT_TRUE(shownCount(server, 1));
    ASSERT_EQ(server.shown.size(), 1u);
    EXPECT_EQ(server.shown.front().body.toStdString(), "second");
}

TEST(FreedesktopNotificationsTest, WithoutABusNothingHappens) {
    for (const std::optional<std::string>& address :
         {std::optional<std::string>{},
          std::optional<std::string>{"unix:path=/nonexistent/velmora-bus"}}) {
        FreedesktopNotifications notifications(address, "Velmora", "com.velmora.Launcher");
        EXPECT_NO_THROW(notifications.notify(summary, note));
    }
}

}  // namespace
}  // namespace velmora

#include "FreedesktopNotificationsTest.moc"
