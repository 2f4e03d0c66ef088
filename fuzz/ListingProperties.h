#pragma once

#include "updater/ProductionGameUpdater.h"

namespace velmora::fuzz {

// Checks, independently of the parser, what every accepted listing promises its users.
void requireListingProperties(const ProductionGameUpdater::Listing& listing);

// Checks what every path that `safe` accepts promises: it stays inside the game folder's trees.
void requireSafePathProperties(std::string_view path);

}  // namespace velmora::fuzz
