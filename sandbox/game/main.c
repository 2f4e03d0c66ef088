// The sandbox's game: a Windows program that the installation's real Wine runs as
// C:\Velmora\engine.exe. It checks that it was started as the launcher must start it, says so on
// its output (which reaches launch.log), shows the game's window and ends the way the scenario
// asks (SANDBOX_GAME_EXIT, SANDBOX_GAME_SECONDS, SANDBOX_GAME_WINDOW).
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <windows.h>

#include "expectations.h"
#include "scenario.h"
#include "unixsignal.h"
#include "window.h"

int wmain(void) {
    // Line feeds alone, as every other line of the launch log ends.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    if (reportUnmetExpectations(stderr) > 0) return 2;
    struct Scenario scenario;
    char problem[160];
    if (!readScenario(&scenario, problem, sizeof problem)) {
        fprintf(stderr, "engine.exe: %s\n", problem);
        return 2;
    }
    printf(
        "Vesperine 41 (Iron Tide) starting, language english\n"
        "renderer: mtld3d, present.maxFps=60\n");
    fflush(stdout);

    const ULONGLONG deadline = GetTickCount64() + (ULONGLONG)scenario.seconds * 1000;
    if (scenario.window) {
        BOOL opened = FALSE;
        const BOOL stayed = showWindowUntil(scenario.width, scenario.height, deadline,
                                            scenario.closeSeconds, &opened);
        if (opened) {
            printf("window %dx%d shown\n", scenario.width, scenario.height);
        } else {
            fprintf(stderr,
                    "engine.exe: no window could be made (error %lu); running without one\n",
                    GetLastError());
        }
        if (opened && !stayed) {
            printf("window closed\n");
            return 0;
        }
    }
    const ULONGLONG now = GetTickCount64();
    if (now < deadline) Sleep((DWORD)(deadline - now));
    printf("Vesperine ended\n");
    fflush(stdout);
    if (scenario.signal) raiseUnixSignal(scenario.signal);
    return scenario.exitStatus;
}
