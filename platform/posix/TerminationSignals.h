#pragma once

#include <optional>

namespace velmora {

// SIGTERM, SIGINT and SIGHUP taken from their default action and handed to the event loop
// through a descriptor that becomes readable when one arrives. Make it first in main(), before
// any thread starts: the signals are blocked in the making thread, and only threads started
// afterwards inherit the block; one that did not would die of the signal's default action.
// Child processes started through spawn() get an empty signal mask again.
class TerminationSignals {
  public:
    TerminationSignals();
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // Readable while a signal is pending; close-on-exec and non-blocking.
    int descriptor() const { return descriptor_; }
    // The number of a signal that arrived, or nothing when none is pending.
    std::optional<int> take();

  private:
    int descriptor_ = -1;
};

}  // namespace velmora
