#include "tools/publish/DeltaEstimate.h"

#include <sys/stat.h>

#include "tools/publish/InputFile.h"
#include "updater/ChunkIndex.h"
#include "updater/DeltaPlan.h"

namespace velmora::publish {

namespace {

namespace fs = std::filesystem;

// The whole content of a stored file, through a descriptor that cannot be a link.
std::optional<Bytes> storedBytes(const fs::path& path, std::int64_t limit) {
    const InputFile file(path, InputFile::Links::refuse);
    struct stat status {};
    if (!file.opened() || ::fstat(file.fd(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size > limit) {
        return std::nullopt;
    }
    Bytes data;
    if (file.readPieces([&](std::span<const std::uint8_t> piece) {
            data.insert(data.end(), piece.begin(), piece.end());
            return static_cast<std::int64_t>(data.size()) <= limit;
        }) != 0) {
        return std::nullopt;
    }
    return data;
}

}  // namespace

StoredChunks::StoredChunks(fs::path files, const ChunksByDigest& fresh)
    : files_(std::move(files)), fresh_(fresh) {}

std::optional<std::vector<Chunk>> StoredChunks::of(const std::string& sha256) const {
    if (const auto found = fresh_.find(sha256); found != fresh_.end()) return found->second;
    std::error_code unknown;
    const auto size = fs::file_size(files_ / sha256, unknown);
    if (unknown) return std::nullopt;
    const auto bytes = static_cast<std::int64_t>(size);
    if (const auto index =
            storedBytes(files_ / ChunkIndex::fileName(sha256), ChunkIndex::sizeLimit(bytes))) {
        try {
            return readChunkIndex(*index, bytes, sha256).chunks;
        } catch (const ChunkIndex::Refused&) {
            // The file itself still tells.
        }
    }
    const auto content = storedBytes(files_ / sha256, ProductionGameUpdater::fileLimit);
    if (!content || ProductionGameUpdater::sha(*content) != sha256) return std::nullopt;
    return chunksOf(*content);
}

void estimateDeltas(Difference& difference, const StoredChunks& chunks) {
    difference.fetchedWithDeltas = 0;
    difference.builtFromHeld = 0;
    difference.countedWhole = 0;
    for (const auto& fetch : difference.fetches) {
        const auto& row = fetch.row;
        std::int64_t cost = row.bytes;
        if (fetch.replaces && row.bytes >= ChunkIndex::smallestIndexedFile) {
            const auto target = chunks.of(row.sha256);
            const auto held = chunks.of(*fetch.replaces);
            if (target && held) {
                const std::int64_t index = ChunkIndex::encodedBytes(target->size());
                const DeltaPlan plan = planDelta({row.bytes, row.sha256, *target}, *held);
                if (index + plan.fetchedBytes <= row.bytes) {
                    cost = index + plan.fetchedBytes;
                    ++difference.builtFromHeld;
                } else {
                    cost = index + row.bytes;
                }
            } else {
                ++difference.countedWhole;
            }
        }
        difference.fetchedWithDeltas += cost;
    }
}

}  // namespace velmora::publish
