#pragma once

#include <openssl/types.h>

#include <memory>
#include <string>

#include "updater/ProductionGameUpdater.h"

namespace velmora::signing {

struct PrivateKeyDeleter {
    void operator()(EVP_PKEY* key) const;
};
using PrivateKey = std::unique_ptr<EVP_PKEY, PrivateKeyDeleter>;

// A fresh P-256 key pair.
PrivateKey generateKey();
std::string privateKeyPem(const PrivateKey& key);
PrivateKey readPrivateKeyPem(const std::string& pem);
// The public point, uncompressed (0x04 ‖ X ‖ Y), as 130 lowercase hex digits: the update key text.
std::string publicKeyHex(const PrivateKey& key);

// ECDSA P-256 with SHA-256 over `message`, as 64 raw bytes r ‖ s.
Bytes sign(const PrivateKey& key, const Bytes& message);

// The envelope of a document: its base64 and the hex signature over its exact bytes.
Bytes envelope(const PrivateKey& key, const Bytes& document);
Bytes envelopeWith(const std::string& payloadText, const std::string& signatureHex);

}  // namespace velmora::signing
