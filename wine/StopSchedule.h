#pragma once

#include <optional>

namespace velmora {

// How long a child that is being stopped gets at each step: after its windows were asked to
// close, until it is asked to terminate; after that, until it is killed.
struct StopDelays {
    double close = 10;
    double terminate = 5;
};

// The steps that bring a cancelled child to its end, on the uptime clock: a child that was asked
// to close its windows gets the close delay to end by itself, any other is asked to terminate at
// once; one that is still there the terminate delay later is killed.
class StopSchedule {
  public:
    enum class Step { none, terminate, kill };

    explicit StopSchedule(StopDelays delays = {}) : delays_(delays) {}

    // Begins the stop at `now`; `closing` when the child was asked to close its windows. A later
    // call can only bring the termination forward.
    void begin(double now, bool closing);
    // The step due at `now` that was not taken yet; each is answered once, in order.
    Step due(double now);
    void setDelays(StopDelays delays) { delays_ = delays; }

  private:
    StopDelays delays_;
    std::optional<double> terminateAt_;
    std::optional<double> killAt_;
    bool killed_ = false;
};

}  // namespace velmora
