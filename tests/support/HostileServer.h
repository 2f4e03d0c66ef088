#pragma once

#include <filesystem>
#include <string>

#include "tests/support/ChildProcess.h"
#include "tests/support/TestCertificates.h"

namespace velmora::test {

// The misbehaving HTTPS server of hostile_server.py on a free port of 127.0.0.1; the names it
// answers are listed in the script.
class HostileServer {
  public:
    // With a folder, its files are served as folder/NAME and drip/MS/NAME.
    explicit HostileServer(const TestCertificates& certificates,
                           const std::filesystem::path& folder = {});
    // The update folder URL, https://localhost:PORT/updates/production-v1/.
    const std::string& origin() const { return origin_; }

  private:
    ChildProcess process_;
    std::string origin_;
};

}  // namespace velmora::test
