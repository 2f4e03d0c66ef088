#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <future>

#include "platform/linux/SessionBusInstance.h"
#include "tests/support/desktop/Eventually.h"
#include "tests/support/desktop/PrivateSessionBus.h"

namespace velmora {
namespace {

using Claim = SingleInstance::Claim;
const std::string name = "com.velmora.Test.i0123456789abcdef";

TEST(SessionBusInstanceTest, TheSecondClaimHandsTheFirstAReopen) {
    test::PrivateSessionBus bus;
    SessionBusInstance first(bus.address());
    int reopened = 0;
    ASSERT_EQ(first.claim(name, [&] { ++reopened; }), Claim::first);

    // The holder answers on its main thread, here this one, so the second process is played by
    // another thread.
    auto second = std::async(std::launch::async, [&] {
        SessionBusInstance instance(bus.address());
        return instance.claim(name, [] {});
    });
    EXPECT_TRUE(test::eventually([&] {
        QCoreApplication::processEvents();
        return reopened == 1 &&
               second.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    EXPECT_EQ(second.get(), Claim::forwarded);

    // Another installation has a name of its own.
    SessionBusInstance other(bus.address());
    EXPECT_EQ(other.claim(name + "0", [] {}), Claim::first);
}

TEST(SessionBusInstanceTest, WithoutAReachableBusTheLockDecides) {
    for (const std::optional<std::string>& address :
         {std::optional<std::string>{},
          std::optional<std::string>{"unix:path=/nonexistent/velmora-bus"}}) {
        SessionBusInstance instance(address);
        EXPECT_EQ(instance.claim(name, [] {}), Claim::unavailable);
    }
}

TEST(SessionBusInstanceTest, AHolderThatDoesNotAnswerReopenLeavesItToTheLock) {
    test::PrivateSessionBus bus;
    // A process that owns the name but exports nothing, as an older or hung holder would.
    QDBusConnection holder =
        QDBusConnection::connectToBus(QString::fromStdString(bus.address()), "mute-holder");
    ASSERT_TRUE(holder.registerService(QString::fromStdString(name)));
    SessionBusInstance instance(bus.address());
    EXPECT_EQ(instance.claim(name, [] {}), Claim::unavailable);
    QDBusConnection::disconnectFromBus("mute-holder");
}

}  // namespace
}  // namespace velmora
