#pragma once

#include <filesystem>

namespace velmora::test {

// A fresh P-256 CA and a certificate for localhost and 127.0.0.1 signed by it, made with the
// openssl command into `folder`.
struct TestCertificates {
    explicit TestCertificates(const std::filesystem::path& folder);
    std::filesystem::path ca;
    std::filesystem::path certificate;
    std::filesystem::path key;
};

}  // namespace velmora::test
