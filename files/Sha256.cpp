#include "files/Sha256.h"

#include <openssl/evp.h>

#include "updater/ProductionGameUpdater.h"

namespace velmora {

void Sha256::Free::operator()(EVP_MD_CTX* context) const {
    EVP_MD_CTX_free(context);
}

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
    if (!context_ || EVP_DigestInit_ex2(context_.get(), EVP_sha256(), nullptr) != 1) {
        throw PlatformError("SHA-256 is unavailable.");
    }
}

void Sha256::update(std::span<const std::uint8_t> piece) {
    EVP_DigestUpdate(context_.get(), piece.data(), piece.size());
}

std::string Sha256::hexDigest() {
    std::uint8_t digest[32];
    EVP_DigestFinal_ex(context_.get(), digest, nullptr);
    return ProductionGameUpdater::hex(digest);
}

}  // namespace velmora
