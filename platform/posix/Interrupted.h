#pragma once

#include <cerrno>

namespace velmora {

// Repeats a system call for as long as a signal interrupts it (-1 with EINTR) and answers its
// first other result, with errno as that call left it.
template <typename Call>
auto retryInterrupted(Call call) {
    for (;;) {
        auto result = call();
        if (result >= 0 || errno != EINTR) return result;
    }
}

}  // namespace velmora
