// The sandbox's stand-in for the Wine runtime's bin/wine: checks that it is started as the real
// runtime must be, says so on its output, shows the game's window and ends the way the scenario
// asks (SANDBOX_GAME_EXIT, SANDBOX_GAME_SECONDS, SANDBOX_GAME_WINDOW).
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "sandbox/wine/Expectations.h"
#include "sandbox/wine/GameWindow.h"
#include "sandbox/wine/Scenario.h"

namespace {

using velmora::sandbox::Scenario;

// Ends the process as the scenario asks: by the signal with its default action, or the status.
[[noreturn]] void end(const Scenario& scenario) {
    std::cout.flush();
    if (scenario.signal) {
        ::signal(*scenario.signal, SIG_DFL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, *scenario.signal);
        sigprocmask(SIG_UNBLOCK, &only, nullptr);
        ::kill(getpid(), *scenario.signal);
    }
    std::exit(scenario.exitStatus);
}

}  // namespace

int main(int argc, char** argv) {
    const auto unmet = velmora::sandbox::unmetExpectations({argv + 1, argv + argc});
    if (!unmet.empty()) {
        for (const auto& line : unmet) std::cerr << "wine: " << line << "\n";
        return 2;
    }
    Scenario scenario;
    try {
        scenario = Scenario::fromEnvironment();
    } catch (const std::exception& error) {
        std::cerr << "wine: " << error.what() << "\n";
        return 2;
    }
    std::cerr << "wine: prefix " << std::getenv("WINEPREFIX") << " (win64), starting C:\\Velmora\\engine.exe\n";
    std::cout << "Vesperine 41 (Iron Tide) starting, language english\n"
              << "renderer: mtld3d, present.maxFps=60\n";
    std::cout.flush();

    // Like the real game, it needs a moment before its window shows; the launcher's status window
    // stays in view meanwhile.
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::seconds(scenario.seconds);
    std::this_thread::sleep_until(std::min(start + std::chrono::seconds(1), deadline));
    if (scenario.window) {
        std::string why;
        if (auto window = velmora::sandbox::GameWindow::open(scenario.window->width, scenario.window->height, why)) {
            std::cout << "window " << scenario.window->width << "x" << scenario.window->height << " shown\n";
            std::cout.flush();
            if (!window->stayOpenUntil(deadline)) {
                std::cout << "window closed by the user\n";
                return 0;
            }
        } else {
            std::cerr << "wine: " << why << "; running without a window\n";
        }
    }
    std::this_thread::sleep_until(deadline);
    std::cout << "Vesperine ended\n";
    end(scenario);
}
