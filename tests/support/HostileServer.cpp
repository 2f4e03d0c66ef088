#include "tests/support/HostileServer.h"

namespace velmora::test {

HostileServer::HostileServer(const TestCertificates& certificates)
    : process_({"python3", VELMORA_SOURCE_DIR "/tests/support/hostile_server.py",
                certificates.certificate, certificates.key}),
      origin_("https://localhost:" + process_.readLine(10) +
              "/updates/production-v1/") {}

}  // namespace velmora::test
