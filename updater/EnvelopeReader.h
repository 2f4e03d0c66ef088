#pragma once

#include <openssl/types.h>

#include <memory>
#include <string_view>

#include "updater/UpdateRecords.h"

namespace velmora {

// The trust anchor and the reading of signed envelopes: nothing is read as a document before its
// signature over the exact payload bytes has been verified with the one key. The publisher reads
// its listings with it too.
class EnvelopeReader {
  public:
    // From the key text, the uncompressed P-256 point in hex; fails with the error of the hex or
    // of the public-key layer.
    explicit EnvelopeReader(std::string_view keyHex);

    // The listing an envelope carries, once its signature and its document are verified.
    UpdateListing parse(const Bytes& envelope) const;

  private:
    struct KeyDeleter {
        void operator()(EVP_PKEY* key) const;
    };
    std::unique_ptr<EVP_PKEY, KeyDeleter> key_;
};

}  // namespace velmora
