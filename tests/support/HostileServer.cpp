/*
 * Starts the Python server script with a certificate and its key, then builds the update URL from
 * the port that the script prints.
 */
#include "tests/support/HostileServer.h"

namespace velmora::test {

namespace {

std::vector<std::string> serverCommand(const TestCertificates& certificates,
                                       const std::filesystem::path& folder) {
    std::vector<std::string> command{"python3",
                                     VELMORA_SOURCE_DIR "/tests/support/hostile_server.py",
                                     certificates.certificate, certificates.key};
    // Left out when empty, so that the script gets no blank argument.
    if (!folder.empty()) command.push_back(folder);
    return command;
}

}  // namespace

// process_ is declared first, so the script is started before its line is read for origin_.
HostileServer::HostileServer(const TestCertificates& certificates,
                             const std::filesystem::path& folder)
    : process_(serverCommand(certificates, folder)),
      origin_("https://localhost:" + process_.readLine(10) + "/updates/production-v1/") {}

}  // namespace velmora::test
