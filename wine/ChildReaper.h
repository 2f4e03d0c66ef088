#pragma once

#include <sys/types.h>

namespace velmora {

// Collects, on a thread of its own, a child that the runner no longer waits for (one past its time
// limit), so that it leaves no zombie behind whenever it ends. Never blocks the caller.
void reapWhenEnded(pid_t pid);

}  // namespace velmora
