#pragma once

// Ends the game's Unix process by `signal` with its default action, as a Unix program's
// raise() would. Wine keeps handlers of its own for several signals (it turns SIGTERM into an
// ordinary exit, for one), so the default action is restored first. Returns only if the signal
// did not end the process.
void raiseUnixSignal(int signal);
