/*
 * Reads signed envelopes and unsigned documents into listings through the launcher's own parsing
 * code.
 */
#include "tools/publish/ListingReader.h"

#include "tools/publish/Command.h"

namespace velmora::publish {

namespace {

EnvelopeReader readerOf(const std::string& keyHex) {
    try {
        return EnvelopeReader(keyHex);
    } catch (const Error& error) {
        // Turned into a usage error here, while the key is being set up, so that errors from read
        // concern the envelope and not the option.
        throw UsageError{"--key: " + error.text()};
    }
}

}  // namespace

ListingReader::ListingReader(const std::string& keyHex) : reader_(readerOf(keyHex)) {}

ProductionGameUpdater::Listing ListingReader::read(const Bytes& envelope) const {
    return reader_.parse(envelope);
}

ProductionGameUpdater::Listing ListingReader::readUnsigned(const Bytes& document) {
    return ProductionGameUpdater::parseDocument(document, {});
}

}  // namespace velmora::publish
