#pragma once

#include <string>

namespace velmora {

// The desktop's notifications: a short message shown outside the launcher's window, so that it
// is seen after another window covers ours.
class Notifications {
  public:
    virtual ~Notifications() = default;
    // Shows `body` under `summary` and returns at once. A desktop that shows none is no error:
    // nothing happens.
    virtual void notify(const std::string& summary, const std::string& body) = 0;
};

}  // namespace velmora
