/*
 * Runs dbus-daemon in the foreground and keeps the first line it prints as address.
 */
#include "tests/support/desktop/PrivateSessionBus.h"

namespace velmora::test {

PrivateSessionBus::PrivateSessionBus()
    : daemon_({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"}),
      address_(daemon_.readLine()) {}

}  // namespace velmora::test
