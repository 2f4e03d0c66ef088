#pragma once

#include <string>

#include "updater/ProductionGameUpdater.h"

namespace velmora::publish {

// Every envelope and document the publisher reads goes through here, so that how the launcher's
// own reading is reached is decided in one place.
class ListingReader {
  public:
    // Checks envelopes with the update key's hex text; a key that launchers could not hold is a
    // usage error of --key.
    explicit ListingReader(const std::string& keyHex);

    // The listing of an envelope exactly as launchers read it, or their error.
    ProductionGameUpdater::Listing read(const Bytes& envelope) const;
    // The listing of a document that is not signed yet, read as launchers read a signed one.
    static ProductionGameUpdater::Listing readUnsigned(const Bytes& document);

  private:
    EnvelopeReader reader_;
};

}  // namespace velmora::publish
