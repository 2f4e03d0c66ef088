#pragma once

namespace velmora::test {

// A TCP port of 127.0.0.1 that nothing listens on at the moment of the call.
int freePort();
// Whether something accepts TCP connections on that port of 127.0.0.1.
bool accepts(int port);

}  // namespace velmora::test
