#include "wine/StopSchedule.h"

namespace velmora {

void StopSchedule::begin(double now, bool closing) {
    if (killAt_) return;
    const double terminateAt = closing ? now + delays_.close : now;
    if (!terminateAt_ || terminateAt < *terminateAt_) terminateAt_ = terminateAt;
}

StopSchedule::Step StopSchedule::due(double now) {
    if (!terminateAt_ || killed_) return Step::none;
    if (!killAt_) {
        if (now < *terminateAt_) return Step::none;
        // Counted from when the request went, which may be a poll later than planned.
        killAt_ = now + delays_.terminate;
        return Step::terminate;
    }
    if (now < *killAt_) return Step::none;
    killed_ = true;
    return Step::kill;
}

}  // namespace velmora
