/*
 * Makes repeatable random data and applies a patch to it: overwrites first, then one insertion,
 * with all new bytes derived from the seed.
 */
#include "tests/support/PatchedData.h"

#include <algorithm>
#include <random>

namespace velmora::test {

Bytes randomBytes(std::size_t size, std::uint64_t seed) {
    // mt19937_64's sequence is fixed by the standard, so fixtures do not depend on the library.
    std::mt19937_64 generator(seed);
    Bytes bytes(size);
    // Each generated word gives 8 bytes, lowest first on any machine. A size of 10 takes two words
    // and uses 2 bytes of the second.
    for (std::size_t at = 0; at < size; at += 8) {
        const std::uint64_t word = generator();
        for (std::size_t i = 0; i < 8 && at + i < size; ++i)
            bytes[at + i] = static_cast<std::uint8_t>(word >> (8 * i));
    }
    return bytes;
}

std::int64_t Patch::changedBytes() const {
    std::int64_t bytes = static_cast<std::int64_t>(insertion.length);
    for (const auto& edit : overwrites) bytes += static_cast<std::int64_t>(edit.length);
    return bytes;
}

Bytes patched(const Bytes& original, const Patch& patch, std::uint64_t seed) {
    Bytes result = original;
    for (const auto& edit : patch.overwrites) {
        // Each edit has its own seed: from 5, two overwrites use 6 and 7 and the insertion 8. An
        // overwrite must end within the original.
        const Bytes fresh = randomBytes(edit.length, ++seed);
        std::copy(fresh.begin(), fresh.end(),
                  result.begin() + static_cast<std::ptrdiff_t>(edit.offset));
    }
    const Bytes inserted = randomBytes(patch.insertion.length, ++seed);
    // Inserted last, so that every offset in the patch counts in the original.
    result.insert(result.begin() + static_cast<std::ptrdiff_t>(patch.insertion.offset),
                  inserted.begin(), inserted.end());
    return result;
}

}  // namespace velmora::test
