#pragma once

#include <QApplication>

#include "main/ArmStandaloneLauncher.h"

namespace velmora {

// Runs the application with the launcher as its delegate until it terminates, then ends the
// process at once: the launch sequence may still be blocked on its background thread (in a
// download or a child's poll), and nothing it holds needs an orderly shutdown. The installation
// lock goes with the process; the launch log is written without buffering.
[[noreturn]] void runLauncherApplication(QApplication& application,
                                         ArmStandaloneLauncher& launcher);

}  // namespace velmora
