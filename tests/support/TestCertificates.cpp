/*
 * Creates a throwaway certificate authority and a server certificate by running openssl three
 * times: the self-signed CA, the server's key and request, then the signing. Each signing input
 * must exist first, so the order matters, and a failed command throws out of the constructor.
 */
#include "tests/support/TestCertificates.h"

#include <stdexcept>

#include "tests/support/Command.h"
#include "tests/support/TempDir.h"

namespace velmora::test {

namespace {

void openssl(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "/usr/bin/openssl");
    const auto result = runCommand(arguments);
    // After the insertion above, `arguments[1]` is the subcommand, such as "req".
    if (result.status != 0)
        throw std::runtime_error("openssl " + arguments[1] + " failed: " + result.err);
}

}  // namespace

TestCertificates::TestCertificates(const std::filesystem::path& folder, const std::string& names)
    : ca(folder / "ca.pem"), certificate(folder / "server.pem"), key(folder / "server.key") {
    std::filesystem::create_directories(folder);
    const auto caKey = folder / "ca.key";
    const auto request = folder / "server.csr";
    const auto extensions = folder / "server.ext";
    // `-nodes` leaves the key unencrypted, so openssl does not stop to ask for a passphrase.
    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", caKey, "-out", ca, "-days", "2", "-subj", "/CN=Velmora Test CA", "-addext",
             "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"});
    openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", key, "-out", request, "-subj", "/CN=localhost"});
    // Clients check the host against subjectAltName, so `names` must use openssl's syntax, such as
    // "DNS:localhost".
    writeFile(extensions, "subjectAltName=" + names +
                              "\nbasicConstraints=CA:FALSE\n"
                              "extendedKeyUsage=serverAuth\n");
    openssl({"x509", "-req", "-in", request, "-CA", ca, "-CAkey", caKey, "-CAcreateserial", "-out",
             certificate, "-days", "2", "-extfile", extensions});
}

}  // namespace velmora::test
