#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "updater/ProductionGameUpdater.h"

namespace velmora::publish {

// A file of a difference; the size of a removed file is known only when a listing delivered it.
struct Item {
    std::string path;
    std::optional<std::int64_t> bytes;
};

struct Download {
    std::int64_t files = 0;
    std::int64_t bytes = 0;
};

// What a client that holds one release does to reach the new listing.
struct Difference {
    std::vector<Item> added;
    std::vector<Item> changed;
    std::vector<Item> removed;
    // Each distinct content is fetched once.
    Download download;
};

// What one publication does, for the operator and for a release pipeline.
struct Summary {
    bool dryRun = false;
    std::int64_t version = 0;
    std::string channel;
    std::size_t listedFiles = 0;
    std::size_t listedRemovals = 0;
    std::size_t baselineFiles = 0;
    Difference fromBaseline;
    // Absent when no listing was published before: such clients are at the baseline.
    std::optional<std::int64_t> previousVersion;
    Difference fromPrevious;
    // The files this run stores under files/: those not already there intact.
    Download writes;
    // The chunk indexes it writes beside them: those of large files not already there intact.
    Download indexes;
};

Summary summarize(const ProductionGameUpdater::Listing& next, const Pins& baseline,
                  const std::optional<ProductionGameUpdater::Listing>& previous);

void printSummary(std::ostream& out, const Summary& summary);
nlohmann::json summaryJson(const Summary& summary);

// "1 byte", "12,290 bytes".
std::string byteCount(std::int64_t bytes);

}  // namespace velmora::publish
