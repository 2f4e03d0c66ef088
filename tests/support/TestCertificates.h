#pragma once

#include <filesystem>
#include <string>

namespace velmora::test {

// A fresh P-256 CA and a certificate for `names` (localhost and 127.0.0.1 unless told otherwise)
// signed by it, made with the openssl command into `folder`.
struct TestCertificates {
    explicit TestCertificates(const std::filesystem::path& folder,
                              const std::string& names = "DNS:localhost,IP:127.0.0.1");
    std::filesystem::path ca;
    std::filesystem::path certificate;
    std::filesystem::path key;
};

}  // namespace velmora::test
