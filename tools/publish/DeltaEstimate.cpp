/*
 * Estimates the download for a set of changed files when launchers reuse the content they already
 * hold. For each fetch that replaces a file, the chunks of both contents are looked up, a plan is
 * made from them, and its ranges are priced, with finer chunks at the edges where both contents
 * can be read. The lookup goes from the cheapest source to the dearest: chunks made in this run,
 * then a stored index, then the stored file itself. Whatever cannot be looked up is counted at its
 * full size.
 */
#include "tools/publish/DeltaEstimate.h"

#include <sys/stat.h>

#include <map>

#include "tools/publish/InputFile.h"
#include "updater/ChunkIndex.h"
#include "updater/DeltaPlan.h"
#include "updater/FinerChunks.h"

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
    // The file may grow after fstat, so the size is checked again as the pieces come in.
    if (file.readPieces([&](std::span<const std::uint8_t> piece) {
            data.insert(data.end(), piece.begin(), piece.end());
            return static_cast<std::int64_t>(data.size()) <= limit;
        }) != 0) {
        return std::nullopt;
    }
    return data;
}

// The bytes of `chunk` within `content`.
std::span<const std::uint8_t> bytesOf(const Bytes& content, const Chunk& chunk) {
    return std::span(content).subspan(static_cast<std::size_t>(chunk.offset),
                                      static_cast<std::size_t>(chunk.length));
}

}  // namespace

std::optional<Bytes> StoredChunks::content(const std::string& sha256) const {
    auto content = storedBytes(files_ / sha256, ProductionGameUpdater::fileLimit);
    // A stored file is named by its digest, so hashing what was read tells a damaged file from an
    // intact one.
    if (!content || ProductionGameUpdater::sha(*content) != sha256) return std::nullopt;
    return content;
}

StoredChunks::StoredChunks(fs::path files, const ChunksByDigest& fresh)
    : files_(std::move(files)), fresh_(fresh) {}

std::optional<std::vector<Chunk>> StoredChunks::of(const std::string& sha256) const {
    // The map is held by reference and must outlive this object.
    if (const auto found = fresh_.find(sha256); found != fresh_.end()) return found->second;
    std::error_code unknown;
    const auto size = fs::file_size(files_ / sha256, unknown);
    if (unknown) return std::nullopt;
    const auto bytes = static_cast<std::int64_t>(size);
    // With a usable index only the size of the content is needed, which spares reading and hashing
    // a large file.
    if (const auto index =
            storedBytes(files_ / ChunkIndex::fileName(sha256), ChunkIndex::sizeLimit(bytes))) {
        try {
            return readChunkIndex(*index, bytes, sha256).chunks;
        } catch (const ChunkIndex::Refused&) {
            // The file itself still tells.
        }
    }
    const auto stored = content(sha256);
    if (!stored) return std::nullopt;
    return chunksOf(*stored);
}

namespace {

// What a launcher fetches of `plan` once it refines it with the finer index, as launchers do:
// the finer index's header and slots it asks for, and the refined ranges. Nothing where either
// content is not stored here, or where launchers do not refine.
std::optional<std::int64_t> refinedCost(const StoredChunks& chunks, const ChunkIndex& target,
                                        const std::string& heldSha, const std::vector<Chunk>& held,
                                        const DeltaPlan& plan) {
    const auto edges = edgeChunks(plan, target);
    // Without edges or reused bytes there is nothing to refine, and the caller falls back on the
    // plan's own figure.
    if (edges.empty() || plan.reusedBytes == 0) return std::nullopt;
    const auto newContent = chunks.content(target.fileSha256);
    const auto oldContent = chunks.content(heldSha);
    if (!newContent || !oldContent) return std::nullopt;
    std::map<std::int64_t, std::vector<Chunk>> finer;
    std::int64_t slots = FinerIndex::headerBytes;
    // The header is paid for once and each run adds its length, its end being exclusive: a run
    // from 100 to 160 adds 60.
    for (const auto& run : slotRuns(target, edges)) slots += run.to - run.from;
    for (const std::size_t number : edges) {
        const Chunk& chunk = target.chunks[number];
        finer[chunk.offset] = finerChunksOf(bytesOf(*newContent, chunk), chunk.offset);
    }
    std::vector<Chunk> heldFiner;
    for (const auto& chunk : unusedChunks(plan, held)) {
        // The old content is cut by the same function as the new, so that equal stretches can give
        // equal parts.
        const auto parts = finerChunksOf(bytesOf(*oldContent, chunk), chunk.offset);
        heldFiner.insert(heldFiner.end(), parts.begin(), parts.end());
    }
    return slots + refineDelta(plan, target, finer, heldFiner).fetchedBytes;
}

}  // namespace

void estimateDeltas(Difference& difference, const StoredChunks& chunks) {
    // The totals start afresh, so a repeated call does not add to an earlier estimate.
    difference.fetchedWithDeltas = 0;
    difference.builtFromHeld = 0;
    difference.countedWhole = 0;
    for (const auto& fetch : difference.fetches) {
        const auto& row = fetch.row;
        std::int64_t cost = row.bytes;
        // A new file, or one below the indexed size, keeps its full size as its cost and enters
        // neither counter.
        if (fetch.replaces && row.bytes >= ChunkIndex::smallestIndexedFile) {
            const auto target = chunks.of(row.sha256);
            const auto held = chunks.of(*fetch.replaces);
            if (target && held) {
                const std::int64_t index = ChunkIndex::encodedBytes(target->size());
                const ChunkIndex described{row.bytes, row.sha256, *target};
                const DeltaPlan plan = planDelta(described, *held);
                const std::int64_t ranges =
                    refinedCost(chunks, described, *fetch.replaces, *held, plan)
                        .value_or(plan.fetchedBytes);
                // The index is paid for either way, because it must be fetched before the choice
                // can be made. For a file of 1000 bytes with an index of 40, ranges of 300 cost
                // 340 and count as built from held content; ranges of 970 would come to 1010, so
                // the whole file is taken and costs 1040. A tie counts as built.
                if (index + ranges <= row.bytes) {
                    cost = index + ranges;
                    ++difference.builtFromHeld;
                } else {
                    cost = index + row.bytes;
                }
            } else {
                // The chunks of one side are unknown, so no plan is possible and the cost stays
                // the full size, without an index.
                ++difference.countedWhole;
            }
        }
        difference.fetchedWithDeltas += cost;
    }
}

}  // namespace velmora::publish
