// Notifications over a session bus of the test's own, to a notification server played by this
// process. The suite's Qt application is LinuxWorkspaceTest's.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/linux/FreedesktopNotifications.h"
#include "tests/support/desktop/NotificationServer.h"
#include "tests/support/desktop/PrivateSessionBus.h"

namespace velmora {
namespace {

const std::string summary = "Velmora V41 Iron Tide";
const std::string note = "Update unavailable. Using verified original V41 files.";

TEST(FreedesktopNotificationsTest, TheServerIsToldTheSummaryTheBodyAndTheDesktopEntry) {
    test::PrivateSessionBus bus;
    test::NotificationServer server(bus.address());
    ASSERT_TRUE(server.registered());
    FreedesktopNotifications notifications(bus.address(), "Velmora", "com.velmora.Launcher");
    notifications.notify(summary, note);
    ASSERT_TRUE(server.waitForShown(1));
    const test::NotificationServer::Shown& shown = server.shown().front();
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
    test::NotificationServer server(bus.address());
    ASSERT_TRUE(server.registered());
    notifications.notify(summary, "second");
    ASSERT_TRUE(server.waitForShown(1));
    ASSERT_EQ(server.shown().size(), 1u);
    EXPECT_EQ(server.shown().front().body.toStdString(), "second");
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
