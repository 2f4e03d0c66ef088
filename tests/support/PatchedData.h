#pragma once

#include <cstdint>
#include <vector>

#include "updater/ProductionGameUpdater.h"

namespace velmora::test {

// Bytes that look like compressed game data, the same for the same seed on every machine.
Bytes randomBytes(std::size_t size, std::uint64_t seed);

// A game patch of a large file: blocks overwritten in place and one block inserted, each with
// new random bytes.
struct Patch {
    struct Edit {
        std::size_t offset;
        std::size_t length;
    };
    std::vector<Edit> overwrites;
    Edit insertion;
    // The bytes that differ from the original: every overwrite and the insertion.
    std::int64_t changedBytes() const;
};

Bytes patched(const Bytes& original, const Patch& patch, std::uint64_t seed);

}  // namespace velmora::test
