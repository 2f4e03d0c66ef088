#pragma once

#include <cstdint>
#include <map>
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

// The numbers in `target` of the chunks at either end of each range that `plan` fetches, in file
// order: where an edit may have left bytes of the predecessor inside a chunk it changed.
std::vector<std::size_t> edgeChunks(const DeltaPlan& plan, const ChunkIndex& target);

// The chunks of `predecessor` that `plan` copies nothing from: where those bytes may be.
std::vector<Chunk> unusedChunks(const DeltaPlan& plan, const std::vector<Chunk>& predecessor);

// `plan` with the chunks it fetches that have finer chunks in `finer` (by the chunk's offset)
// fetched only where no finer chunk of the predecessor (`held`) has the same digest and length,
// and copied from there otherwise; adjacent ranges as one.
DeltaPlan refineDelta(const DeltaPlan& plan, const ChunkIndex& target,
                      const std::map<std::int64_t, std::vector<Chunk>>& finer,
                      const std::vector<Chunk>& held);

}  // namespace velmora
