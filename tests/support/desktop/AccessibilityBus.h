#pragma once

#include <string>
#include <vector>

#include "tests/support/TempDir.h"
#include "tests/support/desktop/PrivateSessionBus.h"

namespace velmora::test {

// A session bus of the test's own with the AT-SPI bus running on it, as a desktop session starts
// it for a screen reader: Qt's accessibility bridge joins it, and the test reads and acts on the
// application through it as assistive technology does. The AT-SPI bus makes its socket in a
// runtime folder of this bus's own, so that tests running at once do not share one.
class AccessibilityBus {
  public:
    AccessibilityBus();

    // The environment entries that put a program on this bus, with its accessibility on.
    std::vector<std::string> environment() const;
    // Presses the push button named `button` of the application `application` through AT-SPI,
    // once it shows, and once `until` shows when it is given; answers whether it could.
    bool press(const std::string& application, const std::string& button,
               const std::string& until = {}, double timeoutSeconds = 30) const;

  private:
    TempDir runtime_;
    PrivateSessionBus bus_;
};

}  // namespace velmora::test
