#include "main/LauncherApplication.h"

#include <QSocketNotifier>
#include <cstdio>
#include <cstdlib>

#include "main/ApplicationIdentity.h"

namespace velmora {

namespace {

ArmStandaloneLauncher* running = nullptr;

// Qt's X11 support ends the process with exit() once its connection to the X server broke. The
// launch is stopped first, as the session's end stops it, so that the game's end is logged and
// the installation let go; then the process ends at once, as it does after a quit.
void stopTheLaunchBeforeTheProcessEnds() {
    running->processEnding();
    std::fflush(nullptr);
    std::_Exit(1);
}

}  // namespace

void runLauncherApplication(QApplication& application, ArmStandaloneLauncher& launcher,
                            TerminationSignals& terminationSignals, SingleInstance& instance) {
    const SingleInstance::Claim claim =
        instance.claim(launcher.sequence().instanceName(),
                       [&launcher] { launcher.applicationShouldHandleReopen(true); });
    if (claim == SingleInstance::Claim::forwarded) {
        launcher.sequence().logForwardedLaunch();
        std::_Exit(0);
    }
    QSocketNotifier arrived(terminationSignals.descriptor(), QSocketNotifier::Read);
    QObject::connect(&arrived, &QSocketNotifier::activated, [&] {
        while (std::optional<int> signal = terminationSignals.take())
            launcher.terminationSignal(*signal);
    });
    // The window's class (WM_CLASS) and the desktop entry it belongs to, whatever the program's
    // file is called.
    QGuiApplication::setApplicationName(QStringLiteral("velmora-launcher"));
    QGuiApplication::setDesktopFileName(
        QString::fromUtf8(applicationIdentifier.data(), applicationIdentifier.size()));
    launcher.attach(application);
    running = &launcher;
    std::atexit(stopTheLaunchBeforeTheProcessEnds);
    launcher.applicationDidFinishLaunching();
    const int status = QApplication::exec();
    std::fflush(nullptr);
    // No destructors and no exit handlers: the background thread may still use the launcher.
    std::_Exit(launcher.reportShown() ? 1 : status);
}

}  // namespace velmora
