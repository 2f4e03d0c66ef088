#include "updater/FileDownload.h"

#include <future>
#include <map>

#include "files/BoundedRead.h"
#include "files/ResumableFile.h"
#include "files/Sha256.h"
#include "updater/ChunkIndex.h"
#include "updater/CompressedCopy.h"
#include "updater/DeltaPlan.h"
#include "updater/FailureTable.h"
#include "updater/FinerChunks.h"
#include "updater/Invalid.h"
#include "updater/RangesAhead.h"

namespace velmora {

namespace {

constexpr std::size_t readPiece = 1 << 20;
// What a delta copies of its predecessor is read in pieces of this size, and what it fetches is
// asked ahead up to this much held in memory, for each of the files built at once.
constexpr std::size_t copyPiece = 256 << 10;
constexpr std::int64_t rangesAheadBudget = 1 << 20;

std::vector<Chunk> chunksOfFile(const Descriptor& file, const Location& path) {
    Chunker chunker;
    readChunks(file, readPiece, path, [&](auto piece) { chunker.update(piece); });
    return chunker.finish();
}

// The steps with copies of adjacent bytes of the predecessor joined into one, so that the bytes a
// delta reuses are read in large pieces.
std::vector<DeltaPlan::Step> joinedCopies(const std::vector<DeltaPlan::Step>& steps) {
    std::vector<DeltaPlan::Step> joined;
    for (const auto& step : steps) {
        if (!joined.empty() && step.copyFrom && joined.back().copyFrom &&
            *joined.back().copyFrom + joined.back().length == *step.copyFrom) {
            joined.back().length += step.length;
            joined.back().sha256.clear();
            continue;
        }
        joined.push_back(step);
    }
    return joined;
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

    void run(const std::optional<InspectedFile>& predecessor) {
        phase_.fileBegun();
        if (mayBuildFrom(predecessor)) {
            try {
                return buildFrom(*predecessor);
            } catch (const std::exception& failure) {
                if (!classify(failure).wholeMayDoBetter) throw;
                phase_.deltaFellBack(fetched_);
            }
        }
        whole();
    }

  private:
    using Step = DeltaPlan::Step;

    // The file whole: from its compressed copy where it may have one, and from the plain file
    // when the copy is missing or in doubt, once.
    void whole() {
        if (mayAskCopy()) {
            try {
                return decompressed();
            } catch (const std::exception& failure) {
                if (!classify(failure).wholeMayDoBetter) throw;
            }
        }
        try {
            return attempt({wholeFile()}, nullptr);
        } catch (const std::exception& failure) {
            // Once: a partial file the server would not continue, or that did not lead to the
            // signed file, gives way to the file whole from its first byte.
            if (!continued_ || !classify(failure).wholeMayDoBetter) throw;
        }
        attempt({wholeFile()}, nullptr);
    }

    std::string name() const { return "files/" + row_.sha256; }
    std::string copyName() const { return CompressedCopy::fileName(row_.sha256); }

    // A file of a copy's size is asked for its copy, unless a plain download of it was cut short
    // and is to be continued.
    bool mayAskCopy() const {
        if (row_.bytes < CompressedCopy::smallestCopiedFile) return false;
        const auto held = [&](const std::string& name) {
            const auto file = InspectedFile::at(Place(cache_.folder(), name));
            return file ? std::optional(file->status().size) : std::nullopt;
        };
        const auto plain = held(DownloadCache::partialName(row_.sha256));
        return !plain || *plain == 0 || held(DownloadCache::partialName(copyName()));
    }

    // Opens the cache's partial file `name` into `file`, to continue it, or emptied when `fresh`.
    void open(std::optional<ResumableFile>& file, const std::string& name, bool fresh) const {
        file.emplace(cache_.folder(), name, UpdateChannel::newFileMode);
        if (fresh && file->heldBytes() > 0) {
            file->discard();
            file.emplace(cache_.folder(), name, UpdateChannel::newFileMode);
        }
    }

    // The file decoded from its compressed copy as the copy arrives. The copy's bytes are what a
    // cut-short attempt keeps: the next one decodes them again, then asks for the rest of the copy
    // from their end. The decoded file is written afresh each time, held to the signed size, hashed
    // on the way, and put in the cache once it has the signed digest. Without a copy left by an
    // earlier attempt, neither partial file is made before the copy's first bytes arrive: a server
    // without the copy then costs one request, and no file to make and remove again.
    void decompressed() {
        const std::int64_t limit = CompressedCopy::sizeLimit(row_.bytes);
        const std::string copyPartial = DownloadCache::partialName(copyName());
        std::optional<ResumableFile> copy;
        if (InspectedFile::at(Place(cache_.folder(), copyPartial))) {
            open(copy, copyPartial, false);
            if (copy->heldBytes() > 0 && (!fetchers_.ranges || copy->heldBytes() > limit)) {
                open(copy, copyPartial, true);
            }
        }
        std::optional<ResumableFile> file;
        const auto written = [&]() -> ResumableFile& {
            if (!file) open(file, DownloadCache::partialName(row_.sha256), true);
            return *file;
        };
        // What this attempt told the phase: the copy's bytes arrived, and what they decode to
        // beyond them as here already.
        std::int64_t sent = 0;
        std::int64_t toldReused = 0;
        try {
            Sha256 digest;
            CopyDecoder decoder(row_.bytes, [&](std::span<const std::uint8_t> piece) {
                written().write(piece);
                digest.update(piece);
            });
            // What the copy decodes to counts as done, what arrived of it as arrived.
            const auto creditDecoded = [&] {
                const std::int64_t beyond = decoder.decoded() - sent - toldReused;
                if (beyond <= 0) return;
                phase_.reused(beyond);
                toldReused += beyond;
            };
            if (copy) {
                copy->readHeld([&](std::span<const std::uint8_t> piece) { decoder.update(piece); });
            }
            creditDecoded();
            if (!decoder.ended()) {
                const std::int64_t held = copy ? copy->heldBytes() : 0;
                const Sink take = [&](std::span<const std::uint8_t> piece) {
                    if (!copy) open(copy, copyPartial, false);
                    copy->write(piece);
                    const auto bytes = static_cast<std::int64_t>(piece.size());
                    sent += bytes;
                    phase_.arrived(bytes);
                    decoder.update(piece);
                    creditDecoded();
                };
                if (held == 0) {
                    fetchers_.whole("files/" + copyName(), limit, stop_, take);
                } else {
                    fetchers_.ranges(
                        "files/" + copyName(),
                        {.offset = held, .length = limit - held, .fileBytes = limit, .toEnd = true},
                        stop_, take);
                }
            }
            decoder.finish();
            if (decoder.decoded() != row_.bytes || digest.hexDigest() != row_.sha256) wrongBytes();
            written().finish();
        } catch (const std::exception& failure) {
            if (file) file->discard();
            if (!classify(failure).keepsPartial) {
                if (copy) copy->discard();
                phase_.dropped(sent, toldReused);
            }
            throw;
        }
        if (copy) copy->discard();
        // Done is the file's size, whatever the copy's.
        if (sent + toldReused > row_.bytes) {
            phase_.dropped(0, std::min(toldReused, sent + toldReused - row_.bytes));
        }
        phase_.compressedBuilt(sent, row_.bytes);
    }
    Step wholeFile() const {
        return {.offset = 0, .length = row_.bytes, .copyFrom = {}, .sha256 = {}};
    }

    bool mayBuildFrom(const std::optional<InspectedFile>& predecessor) const {
        return fetchers_.ranges && predecessor && row_.bytes >= ChunkIndex::smallestIndexedFile;
    }

    // The file from the chunks of `predecessor` it shares and ranges of the rest.
    void buildFrom(const InspectedFile& predecessor) {
        // Only the very file that the plan inspected is a predecessor; if it changed since it was
        // chunked, that shows in the whole file's digest.
        const auto now = InspectedFile::at(predecessor.place());
        if (!now || now->status() != predecessor.status()) {
            throw Invalid("The game file to build from changed.", FailureReason::digest);
        }
        const InspectedSource old{predecessor.open(), predecessor.location()};
        // The predecessor is chunked while its index arrives.
        auto held =
            std::async(std::launch::async, [&] { return chunksOfFile(old.file, old.path); });
        Bytes encoded;
        fetchers_.whole("files/" + ChunkIndex::fileName(row_.sha256),
                        ChunkIndex::sizeLimit(row_.bytes), stop_,
                        [&](std::span<const std::uint8_t> piece) {
                            encoded.insert(encoded.end(), piece.begin(), piece.end());
                            fetched_ += static_cast<std::int64_t>(piece.size());
                        });
        const ChunkIndex index = readChunkIndex(encoded, row_.bytes, row_.sha256);
        const std::vector<Chunk> heldChunks = held.get();
        const DeltaPlan plan = finer(index, planDelta(index, heldChunks), heldChunks, old);
        if (fetched_ + plan.fetchedBytes > row_.bytes) {
            throw Invalid("A delta would fetch more than its whole file.", FailureReason::size);
        }
        attempt(plan.steps, &old);
        phase_.deltaBuilt(copied_, fetched_);
    }

    // `plan` with the finer chunks at the edges of what it fetches, where the server has the
    // finer index: their slots are asked for at once, each run of adjacent ones as one range. An
    // index in doubt leaves the plan as it was; what else ends a download ends this one.
    DeltaPlan finer(const ChunkIndex& index, DeltaPlan plan, const std::vector<Chunk>& heldChunks,
                    const InspectedSource& old) {
        // With no chunk in common, no edit left bytes of the predecessor at any edge.
        const auto edges = edgeChunks(plan, index);
        if (edges.empty() || plan.reusedBytes == 0) return plan;
        std::map<std::int64_t, std::vector<Chunk>> wanted;
        try {
            const std::string name = "files/" + FinerIndex::fileName(row_.sha256);
            const std::int64_t total = FinerIndex::encodedBytes(index);
            const auto slots = [&](std::int64_t from, std::int64_t to) {
                return std::async(std::launch::async, [&, from, to] {
                    Bytes bytes;
                    fetchers_.ranges(name,
                                     {.offset = from, .length = to - from, .fileBytes = total},
                                     stop_, [&](std::span<const std::uint8_t> piece) {
                                         bytes.insert(bytes.end(), piece.begin(), piece.end());
                                     });
                    return bytes;
                });
            };
            auto header = slots(0, FinerIndex::headerBytes);
            const auto runs = slotRuns(index, edges);
            std::vector<std::future<Bytes>> asked;
            for (const auto& run : runs) asked.push_back(slots(run.from, run.to));
            const Bytes head = header.get();
            fetched_ += static_cast<std::int64_t>(head.size());
            readFinerHeader(head, index);
            for (std::size_t run = 0; run < runs.size(); ++run) {
                const Bytes bytes = asked[run].get();
                fetched_ += static_cast<std::int64_t>(bytes.size());
                std::size_t at = 0;
                for (std::size_t number = runs[run].first; number <= runs[run].last; ++number) {
                    const auto size = static_cast<std::size_t>(
                        FinerIndex::slotsOf(index.chunks[number].length) * FinerIndex::slotBytes);
                    wanted[index.chunks[number].offset] =
                        readFinerSlots(std::span(bytes).subspan(at, size), index, number);
                    at += size;
                }
            }
        } catch (const std::exception& failure) {
            if (!classify(failure).wholeMayDoBetter) throw;
            return plan;
        }
        // The bytes an edit left are in the predecessor's chunks that nothing is copied from.
        std::vector<Chunk> held;
        for (const auto& chunk : unusedChunks(plan, heldChunks)) {
            Bytes bytes;
            readRange(old.file, chunk.offset, chunk.length, readPiece, old.path,
                      [&](auto piece) { bytes.insert(bytes.end(), piece.begin(), piece.end()); });
            const auto parts = finerChunksOf(bytes, chunk.offset);
            held.insert(held.end(), parts.begin(), parts.end());
        }
        return refineDelta(plan, index, wanted, held);
    }

    // Builds the file by `steps` from the end of what the partial file holds, and finishes it once
    // it has the signed size and digest. Copies come from `old`, the predecessor.
    void attempt(const std::vector<Step>& steps, const InspectedSource* old) {
        std::optional<ResumableFile> file;
        open(file, DownloadCache::partialName(row_.sha256), false);
        // What no range of the file can continue is started afresh.
        if (file->heldBytes() > 0 && (!fetchers_.ranges || file->heldBytes() > row_.bytes)) {
            open(file, DownloadCache::partialName(row_.sha256), true);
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
            const auto arrived = [&](std::span<const std::uint8_t> piece) {
                take(piece);
                const auto bytes = static_cast<std::int64_t>(piece.size());
                fetched_ += bytes;
                toldArrived += bytes;
                phase_.arrived(bytes);
            };
            const std::vector<Step> joined = joinedCopies(steps);
            std::optional<RangesAhead> ahead;
            if (old) ahead.emplace(rangesFrom(joined, written), rangesAheadBudget, rangeFetch());
            for (const Step& step : joined) {
                const std::int64_t end = step.offset + step.length;
                if (end <= written) continue;
                const std::int64_t from = std::max(step.offset, written);
                if (step.copyFrom) {
                    readRange(old->file, *step.copyFrom + (from - step.offset), end - from,
                              copyPiece, old->path, take);
                    copied_ += end - from;
                    toldReused += end - from;
                    phase_.reused(end - from);
                } else if (auto bytes = ahead ? ahead->take(from) : std::nullopt) {
                    arrived(*bytes);
                } else {
                    fetch(from, end - from, arrived);
                }
                if (written != end) wrongBytes();
            }
            if (written != row_.bytes || digest.hexDigest() != row_.sha256) wrongBytes();
            file->finish();
        } catch (const std::exception& failure) {
            if (!classify(failure).keepsPartial) {
                file->discard();
                phase_.dropped(toldArrived, toldReused);
            }
            throw;
        }
    }

    // The ranges that `steps` fetch past the first `written` bytes, in order.
    static std::vector<RangesAhead::Range> rangesFrom(const std::vector<Step>& steps,
                                                      std::int64_t written) {
        std::vector<RangesAhead::Range> ranges;
        for (const Step& step : steps) {
            const std::int64_t end = step.offset + step.length;
            if (step.copyFrom || end <= written) continue;
            const std::int64_t from = std::max(step.offset, written);
            ranges.push_back({from, end - from});
        }
        return ranges;
    }
    // A range of the file into memory.
    RangesAhead::Fetch rangeFetch() const {
        return [this](std::int64_t from, std::int64_t length) {
            Bytes bytes;
            fetchers_.ranges(name(), {.offset = from, .length = length, .fileBytes = row_.bytes},
                             stop_, [&](std::span<const std::uint8_t> piece) {
                                 bytes.insert(bytes.end(), piece.begin(), piece.end());
                             });
            return bytes;
        };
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

void downloadFile(const WantedFile& wanted, const DownloadCache& cache,
                  const FileFetchers& fetchers, DownloadPhase& phase, std::stop_token stop) {
    FileDownload(*wanted.row, cache, fetchers, phase, std::move(stop)).run(wanted.predecessor);
}

}  // namespace velmora
