// velmora-launcher: verifies the installation, brings the game up to date and starts it.
#include <QApplication>
#include <QCoreApplication>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "main/ApplicationIdentity.h"
#include "main/CommandLine.h"
#include "main/LauncherApplication.h"
#include "main/ProductionUpdateStage.h"
#include "platform/SimulatedHostFacts.h"
#include "platform/linux/FreedesktopNotifications.h"
#include "platform/linux/LinuxWorkspace.h"
#include "platform/linux/SessionBusInstance.h"
#include "platform/posix/HeapArenas.h"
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

// The machine as this build's profile sees it: the sandbox profile simulates an Apple-silicon
// Mac; every other profile asks the machine.
struct ProfileFacts {
    std::unique_ptr<velmora::HostFacts> host =
        velmora::profile::simulatedHost
            ? std::unique_ptr<velmora::HostFacts>(std::make_unique<velmora::SimulatedHostFacts>(
                  velmora::profile::simulatedHost->arm64, velmora::profile::simulatedHost->version))
            : std::make_unique<velmora::SystemHostFacts>();
    velmora::SystemMounts mounts;
};

// What a launch of this build's profile needs for the user's home folder, beside the desktop's
// workspace and the machine's facts, which must outlive it.
velmora::LaunchSequence::Dependencies profileLaunch(velmora::Location home,
                                                    velmora::Workspace& workspace,
                                                    ProfileFacts& facts) {
    using namespace velmora;
    InstallationConstants constants = profile::installationConstants();
    TransferSettings transfer;
    if (!profile::updateCAFile.empty()) transfer.caFile = std::string(profile::updateCAFile);
    UpdateStage update = productionUpdateStage(constants.updateOrigin, transfer);
    return {.constants = std::move(constants),
            .home = std::move(home),
            .host = *facts.host,
            .mounts = facts.mounts,
            .workspace = workspace,
            .update = std::move(update)};
}

// The launcher on the X11 desktop. It and its services live until the process ends.
velmora::ArmStandaloneLauncher& desktopLauncher(velmora::Location home) {
    using namespace velmora;
    auto display = std::make_shared<X11Display>();
    auto* workspace = new LinuxWorkspace(display, SessionBus::addressFromEnvironment());
    auto* windows = new X11WindowList(display);
    auto* events = new X11AppEvents(display);
    auto* notifications = new FreedesktopNotifications(
        SessionBus::addressFromEnvironment(), "Velmora", std::string(applicationIdentifier));
    LaunchSequence::Dependencies launch =
        profileLaunch(std::move(home), *workspace, *new ProfileFacts);
    auto* launcher = new ArmStandaloneLauncher(ArmStandaloneLauncher::Dependencies{
        .constants = std::move(launch.constants),
        .home = std::move(launch.home),
        .host = launch.host,
        .mounts = launch.mounts,
        .desktop = {*workspace, *windows, *events, *notifications},
        .update = std::move(launch.update),
    });
    // The sandbox scenarios shorten the slow-start notice; no other profile reads the environment.
    if constexpr (profile::name == "sandbox") {
        if (const auto seconds = positiveSeconds(std::getenv("SANDBOX_SLOW_START_SECONDS"))) {
            launcher->bridge().setSlowStartThreshold(*seconds);
        }
    }
    return *launcher;
}

// A repair without a window tells its status texts on standard output, one a line.
class PrintedStatus : public velmora::LaunchSequence::Observer {
  public:
    void statusChanged(const std::string& text) override { std::cout << text << std::endl; }
    void downloadProgress(std::optional<int>, const std::string&) override {}
    void downloadsEnded() override {}
    // A repair alone neither looks for an update nor falls back from one.
    void updateQuestion(const std::string&, std::int64_t) override {}
    void updateFellBack(const std::string&) override {}
    void gameStarting(const std::optional<std::string>&) override {}
    void gameEndedNormally() override {}
};

// The user's home folder; nothing, once standard error says why, when it cannot be found.
std::optional<velmora::Location> userHome() {
    try {
        return velmora::homeFolder();
    } catch (const velmora::Error& error) {
        std::cerr << "velmora-launcher: " << error.text() << "\n";
        return std::nullopt;
    }
}

// velmora-launcher --repair: the repair of the game files for a support script, with no display
// needed; the session bus, where there is one, still tells whether the earlier application runs.
int repairWithoutWindow(int argc, char** argv) {
    using namespace velmora;
    QCoreApplication application(argc, argv);
    auto home = userHome();
    if (!home) return 1;
    LinuxWorkspace workspace(std::make_shared<X11Display>(), SessionBus::addressFromEnvironment());
    PrintedStatus printed;
    ProfileFacts facts;
    LaunchSequence sequence(profileLaunch(std::move(*home), workspace, facts), printed);
    return runRepairCommand([&] { return sequence.repair(); }, std::cout, std::cerr);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace velmora;
    limitHeapArenas();
    // Answered without a display, before anything starts.
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (auto answered = answerCommandLine(arguments, std::cout, std::cerr)) return *answered;
    if (repairRequested(arguments)) return repairWithoutWindow(argc, argv);
    if (auto problem = unusableDisplay()) {
        std::cerr << "velmora-launcher: " << *problem << "\n";
        return 1;
    }
    // Before the first thread, which QApplication starts.
    TerminationSignals terminationSignals;
    QApplication application(argc, argv);
    auto home = userHome();
    if (!home) return 1;
    ArmStandaloneLauncher& launcher = desktopLauncher(std::move(*home));
    auto* instance = new SessionBusInstance(SessionBus::addressFromEnvironment());
    runLauncherApplication(application, launcher, terminationSignals, *instance);
}
