/*
 * Runs helper programs against a private session bus, each through /usr/bin/env with the bus's
 * variables put in front of its command. The constructor asks org.a11y.Bus for its address, which
 * makes the bus start that service before a program under test looks for it. A press is then made
 * by a Python script in a child process, and its failure shows both as a failed expectation and as
 * the answer false.
 */
#include "tests/support/desktop/AccessibilityBus.h"

#include <gtest/gtest.h>

#include "tests/support/Command.h"

namespace velmora::test {

namespace {

std::vector<std::string> onBus(std::vector<std::string> environment,
                               std::vector<std::string> command) {
    // env reads NAME=value entries up to the first word that is not one, so the command has to
    // come after them.
    environment.insert(environment.begin(), "/usr/bin/env");
    environment.insert(environment.end(), command.begin(), command.end());
    return environment;
}

}  // namespace

AccessibilityBus::AccessibilityBus()
    // The AT-SPI bus, which this bus starts, makes its socket in the runtime folder it is given.
    : bus_({"XDG_RUNTIME_DIR=" + runtime_.path().string()}) {
    // Qt joins the AT-SPI bus once it is there; it does not start it.
    const CommandResult started = runCommand(
        onBus(environment(), {"/usr/bin/dbus-send", "--session", "--print-reply",
                              "--dest=org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus.GetAddress"}));
    EXPECT_EQ(started.status, 0) << started.err;
}

std::vector<std::string> AccessibilityBus::environment() const {
    return {"DBUS_SESSION_BUS_ADDRESS=" + bus_.address(),
            "XDG_RUNTIME_DIR=" + runtime_.path().string(), "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"};
}

bool AccessibilityBus::press(const std::string& application, const std::string& button,
                             const std::string& until, double timeoutSeconds) const {
    std::vector<std::string> command{
        "/usr/bin/python3",
        std::string(VELMORA_SOURCE_DIR) + "/tests/support/desktop/accessible-press.py",
        application,
        button,
        "--timeout",
        std::to_string(timeoutSeconds)};
    if (!until.empty()) command.insert(command.end(), {"--until", until});
    const CommandResult pressed = runCommand(onBus(environment(), command));
    EXPECT_EQ(pressed.status, 0) << pressed.out << pressed.err;
    return pressed.status == 0;
}

}  // namespace velmora::test
