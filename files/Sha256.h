#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace velmora {

// Lowercase hexadecimal, two digits a byte.
std::string lowercaseHex(std::span<const std::uint8_t> bytes);

// SHA-256 of data that arrives in pieces. A failure of the crypto layer is a PlatformError.
class Sha256 {
  public:
    Sha256();
    void update(std::span<const std::uint8_t> piece);
    // The digest of everything so far, as 64 lowercase hexadecimal digits.
    std::string hexDigest();

  private:
    struct Free {
        void operator()(EVP_MD_CTX* context) const;
    };
    std::unique_ptr<EVP_MD_CTX, Free> context_;
};

}  // namespace velmora
