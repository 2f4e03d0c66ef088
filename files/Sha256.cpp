#include "files/Sha256.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include "platform/Error.h"

namespace velmora {

namespace {

// The crypto layer's failure; OpenSSL's queue is cleared so that nothing surfaces later.
void must(int result) {
    if (result == 1) return;
    ERR_clear_error();
    throw PlatformError("SHA-256 is unavailable.");
}

// Fetched once: a context started from the built-in name fetches the algorithm again each time,
// under the provider store's lock, which threads hashing many small pieces then queue on.
const EVP_MD* sha256() {
    static const EVP_MD* const algorithm = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return algorithm;
}

}  // namespace

// The high four bits of a byte come first, so 0x0f becomes "0f".
std::string lowercaseHex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

void Sha256::Free::operator()(EVP_MD_CTX* context) const {
    EVP_MD_CTX_free(context);
}

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
    must(context_ && sha256() ? 1 : 0);
    must(EVP_DigestInit_ex2(context_.get(), sha256(), nullptr));
}

void Sha256::update(std::span<const std::uint8_t> piece) {
    must(EVP_DigestUpdate(context_.get(), piece.data(), piece.size()));
}

// Finalizing ends the digest and nothing here starts the context again, so call this once, after
// the last update.
std::string Sha256::hexDigest() {
    std::uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    must(EVP_DigestFinal_ex(context_.get(), digest, &length));
    return lowercaseHex(std::span(digest, length));
}

}  // namespace velmora
