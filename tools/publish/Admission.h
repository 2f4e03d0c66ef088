#pragma once

#include <filesystem>
#include <optional>

#include "tools/publish/ListingReader.h"
#include "updater/ProductionGameUpdater.h"

namespace velmora::publish {

// The signed listing in the file at `path`, or a refusal that names the file and the reason.
ProductionGameUpdater::Listing readListingFile(const ListingReader& reader,
                                               const std::filesystem::path& path);

// Refuses, with the numbers and the way out, what launchers holding `previous` would refuse of
// `next`, unless `force`.
void requireAdmissible(const ProductionGameUpdater::Listing& next,
                       const std::optional<ProductionGameUpdater::Listing>& previous, bool force);

// Refuses a signed document past the payload bound that launchers keep to, with its size, the
// bound and its entries.
void requireCapacity(const Bytes& document, std::size_t files, std::size_t removals);

}  // namespace velmora::publish
