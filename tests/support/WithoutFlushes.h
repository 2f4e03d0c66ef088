#pragma once

#include "files/FileCalls.h"

namespace velmora::test {

// The table in force with flushes that succeed at once, for tests that run an installation or a
// recovery thousands of times to check what they do, not what reaches the platter. A flush still
// passes through every layer above, to be counted, failed or recorded.
inline FileCalls withoutFlushes() {
    FileCalls calls = fileCalls();
    calls.fsync = [](int) { return 0; };
    return calls;
}

}  // namespace velmora::test
