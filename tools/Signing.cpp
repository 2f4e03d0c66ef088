#include "tools/Signing.h"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <nlohmann/json.hpp>

#include "updater/Base64.h"

namespace velmora::signing {

namespace {

// Empties the thread's OpenSSL error queue before throwing, so that a later call does not find
// errors left by this one.
[[noreturn]] void fail(const std::string& what) {
    ERR_clear_error();
    throw PlatformError(what);
}

using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

}  // namespace

void PrivateKeyDeleter::operator()(EVP_PKEY* key) const {
    EVP_PKEY_free(key);
}

PrivateKey generateKey() {
    PrivateKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!key) fail("Cannot generate a P-256 key.");
    return key;
}

std::string privateKeyPem(const PrivateKey& key) {
    Bio out(BIO_new(BIO_s_mem()), &BIO_free);
    // No cipher and no passphrase are given, so the PEM text holds the key unencrypted.
    if (!out || PEM_write_bio_PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr,
                                         nullptr) != 1) {
        fail("Cannot write the private key.");
    }
    char* data = nullptr;
    const long length = BIO_get_mem_data(out.get(), &data);
    // The data still belongs to the memory BIO, so it is copied before `out` is freed on return.
    return std::string(data, static_cast<std::size_t>(length));
}

PrivateKey readPrivateKeyPem(const std::string& pem) {
    Bio in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
    PrivateKey key(in ? PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr) : nullptr);
    char group[32] = {};
    if (!key ||
        EVP_PKEY_get_utf8_string_param(key.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                       nullptr) != 1 ||
        std::string(group) != "prime256v1") {
        fail("The key file does not hold a P-256 private key.");
    }
    return key;
}

std::string publicKeyHex(const PrivateKey& key) {
    unsigned char point[65];
    std::size_t length = 0;
    // An uncompressed point is the marker 0x04 and two 32-byte coordinates, 65 bytes in all. A
    // compressed point would have 33 bytes and another marker, and is refused.
    if (EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point,
                                        &length) != 1 ||
        length != 65 || point[0] != 0x04) {
        fail("Cannot read the public point of the key.");
    }
    return ProductionGameUpdater::hex(std::span<const std::uint8_t>(point, length));
}

Bytes sign(const PrivateKey& key, const Bytes& message) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    std::size_t length = 0;
    if (!context ||
        EVP_DigestSignInit_ex(context.get(), nullptr, "SHA256", nullptr, nullptr, key.get(),
                              nullptr) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &length, message.data(), message.size()) != 1) {
        fail("Cannot sign the document.");
    }
    std::vector<unsigned char> der(length);
    if (EVP_DigestSign(context.get(), der.data(), &length, message.data(), message.size()) != 1) {
        fail("Cannot sign the document.");
    }
    const unsigned char* in = der.data();
    std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> signature(
        d2i_ECDSA_SIG(nullptr, &in, static_cast<long>(length)), &ECDSA_SIG_free);
    Bytes raw(64);
    if (!signature || BN_bn2binpad(ECDSA_SIG_get0_r(signature.get()), raw.data(), 32) != 32 ||
        BN_bn2binpad(ECDSA_SIG_get0_s(signature.get()), raw.data() + 32, 32) != 32) {
        fail("Cannot sign the document.");
    }
    return raw;
}

Bytes envelopeWith(const std::string& payloadText, const std::string& signatureHex) {
    const nlohmann::json object = {{"payload", payloadText}, {"signature", signatureHex}};
    return toBytes(object.dump());
}

Bytes envelope(const PrivateKey& key, const Bytes& document) {
    return envelopeWith(base64::encode(document), ProductionGameUpdater::hex(sign(key, document)));
}

}  // namespace velmora::signing
