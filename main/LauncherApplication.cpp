#include "main/LauncherApplication.h"

#include <cstdio>
#include <cstdlib>

namespace velmora {

void runLauncherApplication(QApplication& application, ArmStandaloneLauncher& launcher) {
    launcher.attach(application);
    launcher.applicationDidFinishLaunching();
    const int status = QApplication::exec();
    std::fflush(nullptr);
    // No destructors and no exit handlers: the background thread may still use the launcher.
    std::_Exit(status);
}

}  // namespace velmora
