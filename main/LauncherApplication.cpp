#include "main/LauncherApplication.h"

#include <QSocketNotifier>
#include <cstdio>
#include <cstdlib>

#include "main/ApplicationIdentity.h"

namespace velmora {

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
    launcher.applicationDidFinishLaunching();
    const int status = QApplication::exec();
    std::fflush(nullptr);
    // No destructors and no exit handlers: the background thread may still use the launcher.
    std::_Exit(launcher.reportShown() ? 1 : status);
}

}  // namespace velmora
