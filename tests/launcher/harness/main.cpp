// velmora-launcher-harness HOME CODESIGN STOCK_MANIFEST MODE
// The launcher's real entry flow on the real Linux desktop, over a prepared test installation,
// with simulated Apple-silicon host facts and a stand-in update stage. MODE:
//   wait   the update stage prints "updating" and blocks until the launch is cancelled;
//   fail   the update stage prints "updating" and fails with "Update signature failed.";
//   stall  the update stage prints "updating" and blocks for a minute, deaf to cancellation,
//          as a stalled download would;
//   play   the update stage is ready at once and the game runs;
//   fail-later  the update stage prints "updating", waits until HOME/fail-now exists, then
//          fails as in fail.
//   download  the update stage prints "updating" and downloads 24 files of 1.6 GB in all at
//          24 MB/s, as the updater reports them to the window, until the launch is cancelled or
//          the player plays now; it then falls back to version 0 as the updater does.
//   unavailable  the update stage prints "updating" and falls back to version 0, the download
//          having stopped without data for 8 seconds; asked again, it is ready at once.
//   unreachable  the update stage prints "updating" and falls back to version 0, the update
//          server out of reach.
// VELMORA_TEST_STOP_DELAYS=CLOSE,TERMINATE shortens the steps of stopping the game (seconds).
#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>

#include "main/ApplicationIdentity.h"
#include "main/LauncherApplication.h"
#include "platform/linux/FreedesktopNotifications.h"
#include "platform/linux/LinuxWorkspace.h"
#include "platform/linux/SessionBusInstance.h"
#include "platform/posix/MountTable.h"
#include "platform/posix/TerminationSignals.h"
#include "platform/x11/X11AppEvents.h"
#include "platform/x11/X11WindowList.h"
#include "velmora/Profile.h"

namespace {

struct AppleSilicon : velmora::HostFacts {
    std::int32_t arm64() const override { return 1; }
    velmora::SystemVersion systemVersion() const override { return {26, 4, 0}; }
    bool hasLocale(const std::string&) const override { return true; }
};

// What the updater tells when it falls back to version 0.
std::int64_t fallBack(const velmora::UpdateRequest& request, velmora::FailureReason reason,
                      const std::string& explanation, bool unreachable = false) {
    request.onUnavailable(
        {.reason = reason, .unreachable = unreachable, .explanation = explanation});
    request.onFallback(0);
    return 0;
}

velmora::UpdateStage stage(const std::string& mode, const std::filesystem::path& home) {
    auto runs = std::make_shared<int>(0);
    return [mode, home, runs](const velmora::UpdateRequest& request) -> std::int64_t {
        std::cout << "updating" << std::endl;
        if (mode == "play") return 0;
        if (mode == "unreachable") {
            return fallBack(request, velmora::FailureReason::connect,
                            "The update server cannot be reached.", true);
        }
        if (mode == "unavailable") {
            if (++*runs > 1) return 0;
            return fallBack(request, velmora::FailureReason::timeout,
                            "The download stopped: no data from the update server for 8 seconds.");
        }
        if (mode == "fail-later") {
            while (!std::filesystem::exists(home / "fail-now"))
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (mode == "fail" || mode == "fail-later")
            throw velmora::ProductionGameUpdater::Invalid("Update signature failed.");
        if (mode == "download") {
            request.status("Downloading Velmora updates\u2026");
            constexpr std::int64_t total = 1'610'612'736;
            request.downloads.started(24, total);
            for (std::int64_t done = 0; done < total && !request.cancelled();) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                const std::int64_t piece = std::min<std::int64_t>(2'400'000, total - done);
                request.downloads.arrived(piece);
                done += piece;
            }
            while (!request.cancelled())
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return fallBack(request, velmora::FailureReason::cancelled, "");
        }
        if (mode == "stall") {
            std::this_thread::sleep_for(std::chrono::minutes(1));
            return 0;
        }
        while (!request.cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return 0;
    };
}

}  // namespace

int main(int argc, char** argv) {
    using namespace velmora;
    if (argc != 5) {
        std::cerr << "usage: velmora-launcher-harness HOME CODESIGN STOCK_MANIFEST MODE\n";
        return 2;
    }
    // Before the first thread, which QApplication starts.
    TerminationSignals terminationSignals;
    QApplication application(argc, argv);
    auto display = std::make_shared<X11Display>();
    auto* workspace = new LinuxWorkspace(display, SessionBus::addressFromEnvironment());
    auto* windows = new X11WindowList(display);
    auto* events = new X11AppEvents(display);
    auto* notifications = new FreedesktopNotifications(
        SessionBus::addressFromEnvironment(), "Velmora", std::string(applicationIdentifier));
    auto* host = new AppleSilicon;
    auto* mounts = new SystemMounts;
    InstallationConstants constants = profile::installationConstants();
    constants.codesignTool = argv[2];
    constants.stockManifest = argv[3];
    auto* launcher = new ArmStandaloneLauncher(ArmStandaloneLauncher::Dependencies{
        .constants = std::move(constants),
        .home = argv[1],
        .host = *host,
        .mounts = *mounts,
        .desktop = {*workspace, *windows, *events, *notifications},
        .update = stage(argv[4], argv[1]),
    });
    if (const char* delays = std::getenv("VELMORA_TEST_STOP_DELAYS")) {
        StopDelays shortened;
        if (std::sscanf(delays, "%lf,%lf", &shortened.close, &shortened.terminate) != 2) {
            std::cerr << "velmora-launcher-harness: bad VELMORA_TEST_STOP_DELAYS " << delays
                      << "\n";
            return 2;
        }
        launcher->sequence().runner().setStopDelays(shortened);
    }
    auto* instance = new SessionBusInstance(SessionBus::addressFromEnvironment());
    runLauncherApplication(application, *launcher, terminationSignals, *instance);
}
