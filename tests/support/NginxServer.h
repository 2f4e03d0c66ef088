#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/ChildProcess.h"
#include "tests/support/TestCertificates.h"

namespace velmora::test {

// nginx serving the folder `root` over HTTPS on a free port of 127.0.0.1, in the foreground, with
// its configuration, pid file, logs and temporary files in `folder`. Stopped by its process id.
class NginxServer {
  public:
    NginxServer(const std::filesystem::path& root, const TestCertificates& certificates,
                const std::filesystem::path& folder);
    ~NginxServer();
    // The update folder URL, https://localhost:PORT/updates/production-v1/.
    const std::string& origin() const { return origin_; }

  private:
    std::unique_ptr<ChildProcess> process_;
    std::string origin_;
};

}  // namespace velmora::test
