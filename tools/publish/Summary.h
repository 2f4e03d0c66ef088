#pragma once

#include <cstdint>
#include <functional>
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

// Compressed copies: how many, their bytes, and what they save against their files.
struct Copies {
    std::int64_t files = 0;
    std::int64_t bytes = 0;
    std::int64_t saved = 0;
};

// One content a client fetches, and the digest of the file it replaces, if any.
struct Fetch {
    ProductionGameUpdater::Row row;
    std::optional<std::string> replaces;
};

// What a client that holds one release does to reach the new listing.
struct Difference {
    // How many game files that client holds before.
    std::size_t held = 0;
    std::vector<Item> added;
    std::vector<Item> changed;
    std::vector<Item> removed;
    // Each distinct content is fetched once: these, and their size as whole files.
    std::vector<Fetch> fetches;
    Download download;
    // What a launcher that builds large files from those it holds fetches: for each, its chunk
    // index and the ranges it lacks, or the whole file after the index where the ranges would
    // cost more, as launchers decide; other files whole. Until worked out, the whole figure.
    std::int64_t fetchedWithDeltas = 0;
    std::int64_t builtFromHeld = 0;
    // Large changed files whose previous content this folder does not hold: counted whole.
    std::int64_t countedWhole = 0;
};

// What one publication does, for the operator and for a release pipeline.
struct Summary {
    bool dryRun = false;
    // Where the document was written for signing elsewhere, instead of mac.json.
    std::optional<std::string> unsignedDocument;
    std::int64_t version = 0;
    std::string channel;
    std::size_t listedFiles = 0;
    std::size_t listedRemovals = 0;
    std::size_t baselineFiles = 0;
    Difference fromBaseline;
    // Absent when no listing was published before: such clients are at the baseline.
    std::optional<std::int64_t> previousVersion;
    Difference fromPrevious;
    // The listed files this run stores under files/: those not already there intact.
    Download writes;
    // The files of the release that the listing does not name but that are stored all the same,
    // so that a damaged installation can fetch any file by its digest: those this run stores.
    Download repairs;
    // The chunk indexes it writes beside them: those of large files not already there intact.
    Download indexes;
    // The compressed copies it writes beside the files it stores.
    Copies copies;
};

// The size of a content that the listings do not give, where it is known.
using SizeOf = std::function<std::optional<std::int64_t>(const std::string& sha256)>;

Summary summarize(const ProductionGameUpdater::Listing& next, const Pins& baseline,
                  const std::optional<ProductionGameUpdater::Listing>& previous,
                  const SizeOf& sizeOf);

void printSummary(std::ostream& out, const Summary& summary);
nlohmann::json summaryJson(const Summary& summary);

// "1 byte", "12,290 bytes".
std::string byteCount(std::int64_t bytes);

}  // namespace velmora::publish
