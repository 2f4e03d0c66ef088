// velmora-launcher: verifies the installation, brings the game up to date and starts it.
#include <QApplication>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string_view>

#include "main/ApplicationIdentity.h"
#include "main/CommandLine.h"
#include "main/LauncherApplication.h"
#include "main/ProductionUpdateStage.h"
#include "platform/SimulatedHostFacts.h"
#include "platform/linux/FreedesktopNotifications.h"
#include "platform/linux/LinuxWorkspace.h"
#include "platform/linux/SessionBusInstance.h"
#include "platform/posix/HomeFolder.h"
#include "platform/posix/MountTable.h"
#include "platform/posix/SystemHostFacts.h"
#include "platform/posix/TerminationSignals.h"
#include "platform/x11/DisplayCheck.h"
#include "platform/x11/X11AppEvents.h"
#include "platform/x11/X11WindowList.h"
#include "velmora/Profile.h"

namespace {

// A positive number of seconds, or nothing for anything else. Read with a full stop whatever the
// locale, which QApplication has set to the user's by now. Only the sandbox profile reads it.
[[maybe_unused]] std::optional<double> positiveSeconds(const char* text) {
    if (!text) return std::nullopt;
    const std::string_view view(text);
    double seconds = 0;
    const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), seconds);
    const bool whole = error == std::errc() && end == view.data() + view.size();
    if (!whole || !std::isfinite(seconds) || seconds <= 0) return std::nullopt;
    return seconds;
}

// The launcher of this build's profile on the X11 desktop, for the user's home folder. It and its
// services live until the process ends; they are never destroyed.
velmora::ArmStandaloneLauncher& desktopLauncher(velmora::Location home) {
    using namespace velmora;
    auto display = std::make_shared<X11Display>();
    auto* workspace = new LinuxWorkspace(display, SessionBus::addressFromEnvironment());
    auto* windows = new X11WindowList(display);
    auto* events = new X11AppEvents(display);
    auto* notifications = new FreedesktopNotifications(
        SessionBus::addressFromEnvironment(), "Velmora", std::string(applicationIdentifier));
    // The sandbox profile simulates an Apple-silicon Mac; every other profile asks the machine.
    constexpr auto simulated = profile::simulatedHost;
    HostFacts* host =
        simulated
            ? static_cast<HostFacts*>(new SimulatedHostFacts(simulated->arm64, simulated->version))
            : new SystemHostFacts;
    auto* mounts = new SystemMounts;
    InstallationConstants constants = profile::installationConstants();
    TransferSettings transfer;
    if (!profile::updateCAFile.empty()) transfer.caFile = std::string(profile::updateCAFile);
    UpdateStage update = productionUpdateStage(constants.updateOrigin, transfer);
    auto* launcher = new ArmStandaloneLauncher(ArmStandaloneLauncher::Dependencies{
        .constants = std::move(constants),
        .home = std::move(home),
        .host = *host,
        .mounts = *mounts,
        .desktop = {*workspace, *windows, *events, *notifications},
        .update = std::move(update),
    });
    // The sandbox scenarios shorten the slow-start notice; no other profile reads the environment.
    if constexpr (profile::name == "sandbox") {
        if (const auto seconds = positiveSeconds(std::getenv("SANDBOX_SLOW_START_SECONDS"))) {
            launcher->bridge().setSlowStartThreshold(*seconds);
        }
    }
    return *launcher;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace velmora;
    // Answered without a display, before anything starts.
    if (auto answered = answerCommandLine({argv + 1, argv + argc}, std::cout, std::cerr)) {
        return *answered;
    }
    if (auto problem = unusableDisplay()) {
        std::cerr << "velmora-launcher: " << *problem << "\n";
        return 1;
    }
    // Before the first thread, which QApplication starts.
    TerminationSignals terminationSignals;
    QApplication application(argc, argv);

    Location home;
    try {
        home = homeFolder();
    } catch (const Error& error) {
        std::cerr << "velmora-launcher: " << error.text() << "\n";
        return 1;
    }
    ArmStandaloneLauncher& launcher = desktopLauncher(std::move(home));
    auto* instance = new SessionBusInstance(SessionBus::addressFromEnvironment());
    runLauncherApplication(application, launcher, terminationSignals, *instance);
}
