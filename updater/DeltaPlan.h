#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "updater/ChunkIndex.h"

namespace velmora {

// How to build a new file from a predecessor on disk and range requests: its bytes in file order,
// each step either copied from the predecessor or fetched from the server.
struct DeltaPlan {
    struct Step {
        // Where the step's bytes go in the new file.
        std::int64_t offset = 0;
        std::int64_t length = 0;
        // Where they are in the predecessor; none for a range to fetch.
        std::optional<std::int64_t> copyFrom;
        // The chunk's digest, for a copy: what the predecessor's bytes must still hash to.
        std::string sha256;
        bool operator==(const Step&) const = default;
    };

    std::vector<Step> steps;
    std::int64_t reusedBytes = 0;
    std::int64_t fetchedBytes = 0;

    // The ranges to fetch, in file order.
    std::vector<Step> fetches() const;
};

// The plan that reuses every chunk of `target` whose digest some chunk of `predecessor` has (the
// first such chunk), and fetches the rest, adjacent missing chunks as one range.
DeltaPlan planDelta(const ChunkIndex& target, const std::vector<Chunk>& predecessor);

}  // namespace velmora
