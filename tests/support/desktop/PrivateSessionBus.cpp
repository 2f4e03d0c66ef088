/*
 * Runs dbus-daemon in the foreground and takes the first line it prints as the bus's address.
 */
#include "tests/support/desktop/PrivateSessionBus.h"

namespace velmora::test {

PrivateSessionBus::PrivateSessionBus(std::vector<std::string> environment)
    : daemon_({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"},
              std::move(environment)),
      address_(daemon_.readLine()) {}

}  // namespace velmora::test
