/*
 * Writes an nginx configuration into a private folder, starts nginx with it as a child process and
 * returns from the constructor only once the port accepts connections. The port is picked before
 * the configuration is written, because it is part of both the configuration and the URL.
 */
#include "tests/support/NginxServer.h"

#include <stdexcept>
#include <thread>

#include "tests/support/LocalPorts.h"
#include "tests/support/TempDir.h"

namespace velmora::test {

namespace {

std::string configuration(const std::filesystem::path& root, const TestCertificates& certificates,
                          const std::filesystem::path& folder, int port) {
    const std::string at = folder.string();
    // As root the workers would otherwise switch to nobody and lose the test's private folders.
    std::string text = runningAsRoot() ? "user root root;\n" : "";
    // With the daemon off, nginx does not fork into the background, so the child process that was
    // started remains the server itself.
    text += "daemon off;\nworker_processes 1;\npid " + at + "/nginx.pid;\nerror_log " + at +
            "/error.log;\nevents { worker_connections 64; }\nhttp {\n  access_log off;\n";
    // The built-in places for temporary files may not be writable for the user who runs the tests.
    for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
        text += "  " + std::string(kind) + "_temp_path " + at + "/" + kind + ";\n";
    }
    // The URL path is appended to the root, so the update files are expected in
    // updates/production-v1 below it.
    text += "  default_type application/octet-stream;\n  server {\n    listen 127.0.0.1:" +
            std::to_string(port) + " ssl;\n    ssl_certificate " +
            certificates.certificate.string() + ";\n    ssl_certificate_key " +
            certificates.key.string() + ";\n    root " + root.string() + ";\n  }\n}\n";
    return text;
}

}  // namespace

NginxServer::NginxServer(const std::filesystem::path& root, const TestCertificates& certificates,
                         const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    const int port = freePort();
    const auto config = folder / "nginx.conf";
    writeFile(config, configuration(root, certificates, folder, port));
    // "-e" names the log before the configuration is read, so that even an error in the
    // configuration reaches the file quoted below.
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"nginx", "-e", (folder / "error.log").string(), "-p",
                                 folder.string(), "-c", config.string()});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // A start takes a moment, so the port is tried every 20 ms, for about 10 seconds at the most.
    while (!accepts(port)) {
        if (std::chrono::steady_clock::now() > deadline) {
            // The destructor does not run after a throw here, but process_ is already a complete
            // member and is still destroyed.
            throw std::runtime_error("nginx did not start: " + readFile(folder / "error.log"));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    origin_ = "https://localhost:" + std::to_string(port) + "/updates/production-v1/";
}

NginxServer::~NginxServer() = default;

}  // namespace velmora::test
