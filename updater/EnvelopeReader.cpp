// The trust anchor and the signed envelope.
#include "updater/EnvelopeReader.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <nlohmann/json.hpp>

#include "updater/Base64.h"
#include "updater/Document.h"
#include "updater/Hex.h"
#include "updater/Invalid.h"

namespace velmora {

namespace {

// The public-key layer's own error; OpenSSL's queue is cleared so that nothing surfaces later.
[[noreturn]] void failKeyLayer(const std::string& what) {
    ERR_clear_error();
    throw PlatformError(what);
}

// Returns a key that the caller owns; the constructor puts it straight into key_. The expected 65
// bytes are the 0x04 mark and two coordinates of 32 bytes each.
EVP_PKEY* importPoint(const Bytes& point) {
    // OpenSSL also takes compressed and hybrid encodings; the key text only ever means the
    // uncompressed point.
    if (point.size() != 65 || point[0] != 0x04)
        failKeyLayer("The update key is not a valid P-256 public key.");
    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> build(OSSL_PARAM_BLD_new(),
                                                                          &OSSL_PARAM_BLD_free);
    // The builder keeps a pointer to the point's bytes rather than a copy, so the point must
    // outlive the conversion to params below.
    if (!build ||
        OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) !=
            1 ||
        OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                         point.size()) != 1) {
        failKeyLayer("The update key cannot be prepared.");
    }
    std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(
        OSSL_PARAM_BLD_to_param(build.get()), &OSSL_PARAM_free);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr), &EVP_PKEY_CTX_free);
    EVP_PKEY* key = nullptr;
    // A failed conversion or context shows up only as null, so both are tested here before OpenSSL
    // is given them.
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
        EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
        failKeyLayer("The update key is not a valid P-256 public key.");
    }
    return key;
}

// r ‖ s as the DER form OpenSSL verifies.
std::vector<unsigned char> derSignature(const Bytes& raw) {
    std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> signature(ECDSA_SIG_new(),
                                                                    &ECDSA_SIG_free);
    // Reads exactly 64 bytes without looking at the size of raw; parse meets this by asking unhex
    // for 64.
    BIGNUM* r = BN_bin2bn(raw.data(), 32, nullptr);
    BIGNUM* s = BN_bin2bn(raw.data() + 32, 32, nullptr);
    // On success the signature owns r and s and frees them itself. Only on failure are they still
    // ours to free, and BN_free accepts null.
    if (!signature || !r || !s || ECDSA_SIG_set0(signature.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        failKeyLayer("The update signature cannot be read.");
    }
    // The first call only measures. The length varies because DER puts a zero byte before a number
    // whose top bit is set: with both set it is 2 + 35 + 35 = 72 bytes.
    int length = i2d_ECDSA_SIG(signature.get(), nullptr);
    if (length <= 0) failKeyLayer("The update signature cannot be read.");
    std::vector<unsigned char> der(static_cast<std::size_t>(length));
    // The encoder moves this pointer past what it wrote, so it gets a copy of the vector's
    // address.
    unsigned char* out = der.data();
    i2d_ECDSA_SIG(signature.get(), &out);
    return der;
}

bool signatureVerifies(EVP_PKEY* key, const Bytes& raw, const Bytes& payload) {
    const auto der = derSignature(raw);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    if (!context || EVP_DigestVerifyInit_ex(context.get(), nullptr, "SHA256", nullptr, nullptr, key,
                                            nullptr) != 1) {
        failKeyLayer("The update signature cannot be checked.");
    }
    // OpenSSL answers 1 for a match, 0 for a mismatch and possibly a negative value for other
    // errors. Only 1 counts as verified, and the queue is cleared of what a refusal left there.
    const int verdict =
        EVP_DigestVerify(context.get(), der.data(), der.size(), payload.data(), payload.size());
    ERR_clear_error();
    return verdict == 1;
}

}  // namespace

// Defined here because the header includes only OpenSSL's type declarations, where EVP_PKEY is
// incomplete.
void EnvelopeReader::KeyDeleter::operator()(EVP_PKEY* key) const {
    EVP_PKEY_free(key);
}

EnvelopeReader::EnvelopeReader(std::string_view keyHex) : key_(importPoint(unhex(keyHex, 65))) {}

UpdateListing EnvelopeReader::parse(const Bytes& envelope) const {
    // The size is checked before the JSON is parsed, so an oversized envelope costs no parsing.
    if (envelope.empty() ||
        static_cast<std::int64_t>(envelope.size()) > UpdateChannel::envelopeLimit) {
        throw Invalid("Update envelope size.");
    }
    const nlohmann::json object = exactFields(envelope, {"payload", "signature"});
    const auto& payloadText = object["payload"];
    const auto& signatureText = object["signature"];
    if (!payloadText.is_string() || !signatureText.is_string()) {
        throw Invalid("Malformed signed update envelope.");
    }
    const auto& encoded = payloadText.get_ref<const std::string&>();
    auto payload = base64::decode(encoded);
    // An empty optional makes this false without being dereferenced; the test below then refuses
    // it.
    const bool sevenBit = payload && std::all_of(payload->begin(), payload->end(),
                                                 [](std::uint8_t b) { return b < 0x80; });
    // Encoding again and comparing admits one spelling per payload. "QR==" carries stray bits that
    // a lenient decoder would drop to give "A", but "A" encodes to "QQ==", so the text is refused.
    if (!payload || base64::encode(*payload) != encoded || payload->empty() ||
        static_cast<std::int64_t>(payload->size()) > UpdateChannel::payloadLimit || !sevenBit) {
        throw Invalid("Malformed signed update envelope.");
    }
    // Hex that does not read is reported as a signature failure, just like a signature that does
    // not verify.
    const Bytes signature =
        unhex(signatureText.get_ref<const std::string&>(), 64, FailureReason::signature);
    if (!signatureVerifies(key_.get(), signature, *payload)) {
        throw Invalid("Update signature failed.", FailureReason::signature);
    }
    return readDocument(*payload, envelope);
}

}  // namespace velmora
