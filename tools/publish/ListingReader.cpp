#include "tools/publish/ListingReader.h"

#include "tools/publish/Command.h"

namespace velmora::publish {

ListingReader::ListingReader(const std::string& keyHex) {
    try {
        updater_ = std::make_unique<ProductionGameUpdater>(keyHex, Location{}, Location{},
                                                           ProductionGameUpdater::Cancelled{},
                                                           ProductionGameUpdater::Fetcher{});
    } catch (const Error& error) {
        throw UsageError{"--key: " + error.text()};
    }
}

ListingReader::~ListingReader() = default;
ListingReader::ListingReader(ListingReader&&) noexcept = default;

ProductionGameUpdater::Listing ListingReader::read(const Bytes& envelope) const {
    return updater_->parse(envelope);
}

ProductionGameUpdater::Listing ListingReader::readUnsigned(const Bytes& document) {
    return ProductionGameUpdater::parseDocument(document, {});
}

}  // namespace velmora::publish
