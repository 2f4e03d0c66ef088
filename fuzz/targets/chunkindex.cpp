// A chunk index as any server may send it: unsigned, read only within its bound.
#include <limits>

#include "fuzz/FuzzCheck.h"
#include "updater/DeltaPlan.h"
#include "updater/ProductionGameUpdater.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmora;
    const std::span<const std::uint8_t> input(data, size);
    // The listed size and digest are taken from where the header keeps them, so that inputs get
    // past the header to the records.
    std::uint64_t described = 0;
    for (std::size_t i = 0; i < 8 && 16 + i < size; ++i)
        described |= std::uint64_t{data[16 + i]} << (8 * i);
    const auto fileBytes = described <= std::numeric_limits<std::int64_t>::max()
                               ? static_cast<std::int64_t>(described)
                               : 0;
    const std::string fileSha = size >= ChunkIndex::headerBytes
                                    ? ProductionGameUpdater::hex(input.subspan(24, 32))
                                    : std::string(64, '0');
    try {
        const ChunkIndex index = readChunkIndex(input, fileBytes, fileSha);
        // What is read writes back to the very same bytes: nothing was skipped or guessed.
        FUZZ_REQUIRE(writeChunkIndex(index) == Bytes(data, data + size));
        std::int64_t end = 0;
        for (const auto& chunk : index.chunks) {
            FUZZ_REQUIRE(chunk.offset == end && chunk.length > 0 &&
                         chunk.length <= ChunkRule::maximum);
            end += chunk.length;
        }
        FUZZ_REQUIRE(end == fileBytes);
        // A plan from whatever the index says still covers the file exactly, in order.
        const auto plan = planDelta(index, index.chunks);
        FUZZ_REQUIRE(plan.reusedBytes + plan.fetchedBytes == fileBytes);
        end = 0;
        for (const auto& step : plan.steps) {
            FUZZ_REQUIRE(step.offset == end && step.length > 0);
            end += step.length;
        }
        FUZZ_REQUIRE(end == fileBytes);
    } catch (const ChunkIndex::Refused&) {
    }
    return 0;
}
