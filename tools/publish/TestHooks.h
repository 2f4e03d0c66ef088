#pragma once

namespace velmora::publish::testHooks {

// Points where the tests stop or hold a run, to see what a kill or a second run there does. They
// exist only in builds made for testing; elsewhere they do nothing and read no environment.

// After every step that makes a write durable or visible (a rename, a link, a folder's sync):
// VELMORA_PUBLISH_TEST_KILL_AT_STEP=N kills the process with SIGKILL at the Nth.
void durableStep();

// Just before the listing is checked and put in place: VELMORA_PUBLISH_TEST_PAUSE=FILE creates
// FILE and waits, for at most a minute, until it is removed.
void commitPoint();

}  // namespace velmora::publish::testHooks
