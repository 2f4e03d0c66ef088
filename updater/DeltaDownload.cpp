// A large file that an update changes a little is built from the game file it replaces: the
// chunks they share are copied, and only the rest is fetched, by range. Nothing of it is trusted
// before the whole file matches its signed digest, and any doubt on the way gives the file whole,
// exactly as it would have come without a delta.
#include "files/BoundedRead.h"
#include "files/Links.h"
#include "files/Sha256.h"
#include "files/StagedFile.h"
#include "updater/ChunkIndex.h"
#include "updater/DeltaPlan.h"
#include "updater/DownloadPhase.h"
#include "updater/InstallPlan.h"
#include "updater/PathPrimitives.h"
#include "updater/ProductionGameUpdater.h"

namespace velmora {

namespace {

constexpr std::size_t readPiece = 1 << 20;

std::vector<Chunk> chunksOf(const Descriptor& file, const Location& path) {
    Chunker chunker;
    readChunks(file, readPiece, path, [&](auto piece) { chunker.update(piece); });
    return chunker.finish();
}

// Whether the whole file is still worth a try after the delta failed: not when the user cancelled,
// the time ran out or the disk failed, which the whole file would meet just the same.
bool wholeFileMayDoBetter(const Error& failure) {
    if (dynamic_cast<const FileError*>(&failure)) return false;
    const auto reason = reasonOf(failure);
    return reason != FailureReason::cancelled && reason != FailureReason::timeout &&
           reason != FailureReason::disk;
}

// What one delta has done so far.
struct Attempt {
    // Bytes of the index and the ranges that arrived.
    std::int64_t fetched = 0;
    // Bytes told to the phase as done: copied or arrived by range.
    std::int64_t told = 0;
    std::int64_t reused = 0;
};

}  // namespace

bool ProductionGameUpdater::mayBuildFromPredecessor(const PlannedChange& change) const {
    return rangeFetcher_ && change.found && change.row->bytes >= ChunkIndex::smallestIndexedFile;
}

void ProductionGameUpdater::obtain(const PlannedChange& change, DownloadPhase& phase) const {
    const Row& row = *change.row;
    if (mayBuildFromPredecessor(change)) {
        // Only the very file that the plan's one inspection hashed is a predecessor.
        const auto predecessor = InspectedFile::at(placeOf(target(change.path)));
        if (predecessor && predecessor->status() == change.found->status &&
            buildFromPredecessor(row, *predecessor, phase)) {
            return;
        }
    }
    download(row, phase);
}

bool ProductionGameUpdater::buildFromPredecessor(const Row& row, const InspectedFile& predecessor,
                                                 DownloadPhase& phase) const {
    const std::string name = "files/" + row.sha256;
    Attempt attempt;
    try {
        Bytes encoded;
        fetchInto("files/" + ChunkIndex::fileName(row.sha256), ChunkIndex::sizeLimit(row.bytes),
                  phase, [&](std::span<const std::uint8_t> piece) {
                      encoded.insert(encoded.end(), piece.begin(), piece.end());
                      attempt.fetched += static_cast<std::int64_t>(piece.size());
                  });
        const ChunkIndex index = readChunkIndex(encoded, row.bytes, row.sha256);
        const Descriptor old = predecessor.open();
        const DeltaPlan plan = planDelta(index, chunksOf(old, predecessor.location()));
        if (attempt.fetched + plan.fetchedBytes > row.bytes) {
            throw Invalid("A delta would fetch more than its whole file.", FailureReason::size);
        }

        const auto cache = cacheFolder(true);
        StagedFile staged(*cache, row.sha256, newFileMode);
        Sha256 digest;
        std::int64_t written = 0;
        const auto take = [&](std::span<const std::uint8_t> piece) {
            staged.write(piece);
            digest.update(piece);
            written += static_cast<std::int64_t>(piece.size());
        };
        for (const auto& step : plan.steps) {
            if (step.copyFrom) {
                // A predecessor changed since it was chunked shows in the whole file's digest.
                readRange(old, *step.copyFrom, step.length, readPiece, predecessor.location(),
                          take);
                attempt.reused += step.length;
                attempt.told += step.length;
                phase.reused(step.length);
            } else {
                const ByteRange range{
                    .offset = step.offset, .length = step.length, .fileBytes = row.bytes};
                fetchRangeInto(name, range, phase, [&](std::span<const std::uint8_t> piece) {
                    take(piece);
                    const auto bytes = static_cast<std::int64_t>(piece.size());
                    attempt.fetched += bytes;
                    attempt.told += bytes;
                    phase.arrived(bytes);
                });
            }
            if (written != step.offset + step.length) {
                throw Invalid("Downloaded update file did not match its signature.",
                              FailureReason::digest);
            }
        }
        if (written != row.bytes || digest.hexDigest() != row.sha256) {
            throw Invalid("Downloaded update file did not match its signature.",
                          FailureReason::digest);
        }
        staged.commit();
    } catch (const Error& failure) {
        if (!wholeFileMayDoBetter(failure)) throw;
        phase.deltaFellBack(attempt.fetched, attempt.told);
        return false;
    }
    phase.deltaBuilt(attempt.reused, attempt.fetched);
    return true;
}

}  // namespace velmora
