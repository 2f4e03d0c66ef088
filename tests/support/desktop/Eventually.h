#pragma once

#include <chrono>
#include <thread>

namespace velmora::test {

// Polls `condition` every 20 ms until it holds or `timeoutSeconds` pass; answers whether it held.
// The default is generous: a window manager on a loaded machine takes its time.
template <typename Condition>
bool eventually(Condition&& condition, double timeoutSeconds = 10) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace velmora::test
