#pragma once

#include <string>

#include "tests/support/ChildProcess.h"

namespace velmora::test {

// A session bus of the test's own (dbus-daemon), stopped when the object goes.
class PrivateSessionBus {
  public:
    PrivateSessionBus();
    const std::string& address() const { return address_; }

  private:
    ChildProcess daemon_;
    std::string address_;
};

}  // namespace velmora::test
