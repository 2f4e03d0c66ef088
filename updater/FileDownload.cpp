#include "updater/FileDownload.h"

#include "files/BoundedRead.h"
#include "files/ResumableFile.h"
#include "files/Sha256.h"
#include "updater/ChunkIndex.h"
#include "updater/DeltaPlan.h"
#include "updater/FailureTable.h"
#include "updater/Invalid.h"

namespace velmora {

namespace {

constexpr std::size_t readPiece = 1 << 20;

std::vector<Chunk> chunksOfFile(const Descriptor& file, const Location& path) {
    Chunker chunker;
    readChunks(file, readPiece, path, [&](auto piece) { chunker.update(piece); });
    return chunker.finish();
}

[[noreturn]] void wrongBytes() {
    throw Invalid("Downloaded update file did not match its signature.", FailureReason::digest);
}

// The predecessor of a file built by a delta, open.
struct InspectedSource {
    Descriptor file;
    Location path;
};

// One file's download: where its bytes come from, step by step in file order, and what the
// attempts so far told the phase.
class FileDownload {
  public:
    FileDownload(const UpdateRow& row, const DownloadCache& cache, const FileFetchers& fetchers,
                 DownloadPhase& phase, std::stop_token stop)
        : row_(row), cache_(cache), fetchers_(fetchers), phase_(phase), stop_(std::move(stop)) {}

    InspectedFile run(const std::optional<InspectedFile>& predecessor) {
        phase_.fileBegun();
        if (mayBuildFrom(predecessor)) {
            try {
                return buildFrom(*predecessor);
            } catch (const std::exception& failure) {
                if (!classify(failure).wholeMayDoBetter) throw;
                phase_.deltaFellBack(fetched_);
            }
            return attempt({wholeFile()}, nullptr);
        }
        try {
            return attempt({wholeFile()}, nullptr);
        } catch (const std::exception& failure) {
            // Once: a partial file the server would not continue, or that did not lead to the
            // signed file, gives way to the file whole from its first byte.
            if (!continued_ || !classify(failure).wholeMayDoBetter) throw;
        }
        return attempt({wholeFile()}, nullptr);
    }

  private:
    using Step = DeltaPlan::Step;

    std::string name() const { return "files/" + row_.sha256; }
    Step wholeFile() const {
        return {.offset = 0, .length = row_.bytes, .copyFrom = {}, .sha256 = {}};
    }

    bool mayBuildFrom(const std::optional<InspectedFile>& predecessor) const {
        return fetchers_.ranges && predecessor && row_.bytes >= ChunkIndex::smallestIndexedFile;
    }

    // The file from the chunks of `predecessor` it shares and ranges of the rest.
    InspectedFile buildFrom(const InspectedFile& predecessor) {
        Bytes encoded;
        fetchers_.whole("files/" + ChunkIndex::fileName(row_.sha256),
                        ChunkIndex::sizeLimit(row_.bytes), stop_,
                        [&](std::span<const std::uint8_t> piece) {
                            encoded.insert(encoded.end(), piece.begin(), piece.end());
                            fetched_ += static_cast<std::int64_t>(piece.size());
                        });
        const ChunkIndex index = readChunkIndex(encoded, row_.bytes, row_.sha256);
        // Only the very file that the plan inspected is a predecessor; if it changed since it was
        // chunked, that shows in the whole file's digest.
        const auto now = InspectedFile::at(predecessor.place());
        if (!now || now->status() != predecessor.status()) {
            throw Invalid("The game file to build from changed.", FailureReason::digest);
        }
        const InspectedSource old{predecessor.open(), predecessor.location()};
        const DeltaPlan plan = planDelta(index, chunksOfFile(old.file, old.path));
        if (fetched_ + plan.fetchedBytes > row_.bytes) {
            throw Invalid("A delta would fetch more than its whole file.", FailureReason::size);
        }
        InspectedFile built = attempt(plan.steps, &old);
        phase_.deltaBuilt(copied_, fetched_);
        return built;
    }

    // Builds the file by `steps` from the end of what the partial file holds, and puts it in the
    // cache once it has the signed size and digest. Copies come from `old`, the predecessor.
    InspectedFile attempt(const std::vector<Step>& steps, const InspectedSource* old) {
        std::optional<ResumableFile> file;
        file.emplace(cache_.folder(), DownloadCache::partialName(row_.sha256),
                     UpdateChannel::newFileMode);
        // What no range of the file can continue is started afresh.
        if (file->heldBytes() > 0 && (!fetchers_.ranges || file->heldBytes() > row_.bytes)) {
            file->discard();
            file.emplace(cache_.folder(), DownloadCache::partialName(row_.sha256),
                         UpdateChannel::newFileMode);
        }
        // What this attempt told the phase: arrived, and here already.
        std::int64_t toldArrived = 0;
        std::int64_t toldReused = 0;
        try {
            Sha256 digest;
            std::int64_t written = file->heldBytes();
            // Nothing on disk is trusted: what an earlier attempt left is hashed again.
            file->readHeld([&](std::span<const std::uint8_t> piece) { digest.update(piece); });
            continued_ = written > 0;
            toldReused += written;
            phase_.reused(written);
            const auto take = [&](std::span<const std::uint8_t> piece) {
                file->write(piece);
                digest.update(piece);
                written += static_cast<std::int64_t>(piece.size());
            };
            for (const Step& step : steps) {
                const std::int64_t end = step.offset + step.length;
                if (end <= written) continue;
                const std::int64_t from = std::max(step.offset, written);
                if (step.copyFrom) {
                    readRange(old->file, *step.copyFrom + (from - step.offset), end - from,
                              readPiece, old->path, take);
                    copied_ += end - from;
                    toldReused += end - from;
                    phase_.reused(end - from);
                } else {
                    fetch(from, end - from, [&](std::span<const std::uint8_t> piece) {
                        take(piece);
                        const auto bytes = static_cast<std::int64_t>(piece.size());
                        fetched_ += bytes;
                        toldArrived += bytes;
                        phase_.arrived(bytes);
                    });
                }
                if (written != end) wrongBytes();
            }
            if (written != row_.bytes || digest.hexDigest() != row_.sha256) wrongBytes();
            file->commit(row_.sha256);
        } catch (const std::exception& failure) {
            if (!classify(failure).keepsPartial) {
                file->discard();
                phase_.dropped(toldArrived, toldReused);
            }
            throw;
        }
        auto entry = InspectedFile::at(Place(cache_.folder(), row_.sha256));
        if (!entry) wrongBytes();
        return std::move(*entry);
    }

    // `length` bytes of the file from `from`: the whole file in one answer, or a range.
    void fetch(std::int64_t from, std::int64_t length, const Sink& sink) {
        if (from == 0 && length == row_.bytes) {
            fetchers_.whole(name(), row_.bytes, stop_, sink);
        } else {
            fetchers_.ranges(name(), {.offset = from, .length = length, .fileBytes = row_.bytes},
                             stop_, sink);
        }
    }

    const UpdateRow& row_;
    const DownloadCache& cache_;
    const FileFetchers& fetchers_;
    DownloadPhase& phase_;
    std::stop_token stop_;
    // Bytes of the index and the ranges that arrived; bytes copied from the predecessor.
    std::int64_t fetched_ = 0;
    std::int64_t copied_ = 0;
    // Whether the last attempt continued what an earlier one left.
    bool continued_ = false;
};

}  // namespace

InspectedFile downloadFile(const WantedFile& wanted, const DownloadCache& cache,
                           const FileFetchers& fetchers, DownloadPhase& phase,
                           std::stop_token stop) {
    return FileDownload(*wanted.row, cache, fetchers, phase, std::move(stop))
        .run(wanted.predecessor);
}

}  // namespace velmora
