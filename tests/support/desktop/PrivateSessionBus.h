#pragma once

#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace velmora::test {

// A session bus of the test's own (dbus-daemon), stopped when the object goes. The services it
// starts get its environment: the test's, with `environment` (NAME=value entries) added.
class PrivateSessionBus {
  public:
    explicit PrivateSessionBus(std::vector<std::string> environment = {});
    const std::string& address() const { return address_; }

  private:
    ChildProcess daemon_;
    std::string address_;
};

}  // namespace velmora::test
