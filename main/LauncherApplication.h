#pragma once

#include <QApplication>

#include "main/ArmStandaloneLauncher.h"
#include "platform/SingleInstance.h"
#include "platform/posix/TerminationSignals.h"

namespace velmora {

// Runs the application with the launcher as its delegate until it terminates, then ends the
// process at once: the launch sequence may still be blocked on its background thread (in a
// download or the checks), and nothing it holds needs an orderly shutdown. A quit while a child
// runs terminates the application only once the child has ended (see stopLaunch), so the
// installation lock goes with the process no earlier than with the game; the launch log is
// written without buffering. A termination signal stops the launch as the session's end asks,
// and so does the X server's going away, after which the process ends with status 1. A launch
// that ended in the failure report ends the process with status 1, one that the player stopped
// with ArmStandaloneLauncher::cancelledStatus, one that a signal stopped with 128 + its number.
// When another launcher already runs for the installation, it is asked to reopen, the
// installation's launch log records the handover, and this process ends with status 0 before it
// shows anything.
[[noreturn]] void runLauncherApplication(QApplication& application, ArmStandaloneLauncher& launcher,
                                         TerminationSignals& terminationSignals,
                                         SingleInstance& instance);

}  // namespace velmora
