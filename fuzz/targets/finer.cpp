// The slots of a finer index as any server may send them: unsigned, read only as the chunk index
// of the same file shapes them.
#include <string>

#include "files/Types.h"
#include "fuzz/FuzzCheck.h"
#include "updater/FinerChunks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmora;
    if (size < 3) return 0;
    // The chunk's length within the chunk rule comes first, then its slots.
    const std::int64_t length = 1 + (data[0] | (data[1] << 8) | ((data[2] & 3) << 16));
    const ChunkIndex index{length, std::string(64, '0'), {{0, length, std::string(64, '0')}}};
    const std::span<const std::uint8_t> slots(data + 3, size - 3);
    try {
        const auto finer = readFinerSlots(slots, index, 0);
        std::int64_t end = 0;
        for (const auto& chunk : finer) {
            FUZZ_REQUIRE(chunk.offset == end && chunk.length > 0 &&
                         chunk.length <= FinerRule::maximum);
            end += chunk.length;
        }
        FUZZ_REQUIRE(end == length);
        // What is read writes back to the very same slots: nothing was skipped or guessed.
        const Bytes written = writeFinerIndex(index, {finer});
        FUZZ_REQUIRE(Bytes(written.begin() + FinerIndex::headerBytes, written.end()) ==
                     Bytes(slots.begin(), slots.end()));
    } catch (const ChunkIndex::Refused&) {
    }
    return 0;
}
