/*
 * Builds a small installed release in a temporary folder and runs a real updater on it, with the
 * network replaced by callbacks that read the `served` map. publish() stores each file's bytes
 * under its digest and returns a signed, parsed listing; install() then makes the updater ask for
 * those names through the callbacks set in the constructor. Downloads may run on several threads,
 * so the request records are written under `asking`. The maps `served` and `cutAfter` are read
 * without that lock and must not change during an update. `compressedCopies` takes effect only in
 * a publish() that follows it.
 */
#include "tests/support/UpdateFixture.h"

#include <curl/curl.h>

#include "tests/support/CompressedFrames.h"
#include "updater/ChunkIndex.h"
#include "updater/CompressedCopy.h"
#include "updater/FinerChunks.h"
#include "updater/Transfer.h"

namespace velmora::test {

namespace {

std::string shaOf(const std::string& content) {
    return ProductionGameUpdater::sha(toBytes(content));
}

}  // namespace

// The flag lives in the returned closure, so a copy made before the first hit would fire once on
// its own.
durability::Observer atFirst(std::string name, std::function<void()> action) {
    return [name = std::move(name), action = std::move(action),
            done = false](std::string_view point) mutable {
        if (done || point != name) return;
        // Set before the call, so an action that reaches the same point again, or throws, is not
        // run a second time.
        done = true;
        action();
    };
}

const std::vector<GameFile>& UpdateFixture::baselineFiles() {
    static const std::vector<GameFile> files{
        {"engine.exe", "engine of the original release", 0755},
        {"data/Config/config.pk", "original configuration"},
        {"data/HyperText/Wea209.bmp", "original weapon picture"},
        {"data/Sound/theme.ogg", "original theme"},
        {"map/world.dat", "original world", 0640},
    };
    return files;
}

// `game_` and `state_` are built from `dir_`, which has to stay declared before them. The game
// folder lies inside the state folder, so an image of the state folder contains the game too. The
// callbacks keep `this`, so the fixture must outlive its updater's downloads.
UpdateFixture::UpdateFixture(RangeRequests ranges, unsigned width)
    : ranges_(ranges), game_(dir_ / "Prefix/drive_c/Velmora"), state_(dir_.path()) {
    for (const auto& file : baselineFiles()) addBaselineFile(file);
    std::filesystem::create_directories(state_ / "ProductionUpdate-v1");
    updater_ = std::make_unique<ProductionGameUpdater>(
        key_.hex, game_, Folder::open(state_), [this] { return cancelled.load(); },
        [this](const std::string& name, std::int64_t limit, std::stop_token stop,
               const ProductionGameUpdater::Sink& sink) {
            {
                // Held for the two records only. A test's `onFetch` may block or take `asking`
                // itself without stalling the other downloads or deadlocking.
                const std::lock_guard guard(asking);
                fetched.push_back(name);
                fetchLimits.push_back(limit);
            }
            if (onFetch) onFetch(name);
            // Checked after `onFetch`, so a download held up in that hook notices a stop requested
            // meanwhile and delivers nothing.
            if (stop.stop_requested()) {
                throw ProductionGameUpdater::Invalid("Update cancelled.", FailureReason::cancelled);
            }
            auto found = served.find(name);
            // As a server answers a name it does not have: 404.
            if (found == served.end()) {
                throw ProductionGameUpdater::Invalid("Unexpected update server response.",
                                                     FailureReason::httpStatus);
            }
            // A body of exactly the limit passes: with a limit of 10, 10 bytes are delivered and
            // 11 throw.
            if (static_cast<std::int64_t>(found->second.size()) > limit) {
                throw ProductionGameUpdater::Invalid("Update response exceeded its signed size.");
            }
            const auto cut = cutAfter.find(name);
            if (cut == cutAfter.end()) return sink(found->second);
            // The first bytes reach the sink before the error, which gives the updater something
            // to keep as a partial file. The cut must lie between 0 and the body's size, as
            // first() does not check it.
            sink(std::span(found->second).first(static_cast<std::size_t>(cut->second)));
            throw NetworkError(CURLE_RECV_ERROR, "Connection reset by peer");
        });
    if (ranges == RangeRequests::served) updater_->fetchRanges(rangeServer(&ranged));
    updater_->fetchConcurrently(width);
}

// The returned function keeps `this` and `asked`, so both must outlive it.
ProductionGameUpdater::RangeFetcher UpdateFixture::rangeServer(
    std::vector<AskedRange>* asked) const {
    return [this, asked](const std::string& name, const ProductionGameUpdater::ByteRange& range,
                         std::stop_token, const ProductionGameUpdater::Sink& sink) {
        if (asked) {
            // Recorded before the checks below, so a refused range is in the list as well.
            const std::lock_guard guard(asking);
            asked->push_back({name, range});
        }
        const auto found = served.find(name);
        const auto size = found == served.end() ? std::int64_t{-1}
                                                : static_cast<std::int64_t>(found->second.size());
        // For a 1000-byte file, a range to the end from offset 400 yields 600 bytes and ignores
        // `length`; its `fileBytes` may be 1000 or more. A fixed range must state exactly 1000 and
        // end within the file. Empty ranges are refused in both forms.
        const std::int64_t length = range.toEnd ? size - range.offset : range.length;
        if (found == served.end() ||
            (range.toEnd ? size > range.fileBytes : range.fileBytes != size) || range.offset < 0 ||
            length <= 0 || range.offset + length > size) {
            throw ProductionGameUpdater::Invalid("Unexpected update server response.");
        }
        sink(
            std::span(found->second)
                .subspan(static_cast<std::size_t>(range.offset), static_cast<std::size_t>(length)));
    };
}

// Keys are digests, so serving the same content twice only rewrites the same entries.
void UpdateFixture::serve(const std::string& content) {
    const Bytes bytes = toBytes(content);
    const std::string sha256 = shaOf(content);
    const auto size = static_cast<std::int64_t>(bytes.size());
    served["files/" + sha256] = bytes;
    if (ranges_ == RangeRequests::served && size >= ChunkIndex::smallestIndexedFile) {
        const ChunkIndex index{size, sha256, chunksOf(bytes)};
        served["files/" + ChunkIndex::fileName(sha256)] = writeChunkIndex(index);
        // Holds one list for each chunk, in chunk order, because writeFinerIndex receives it
        // alongside the index.
        std::vector<std::vector<Chunk>> finer;
        for (const auto& chunk : index.chunks) {
            finer.push_back(
                finerChunksOf(std::span(bytes).subspan(static_cast<std::size_t>(chunk.offset),
                                                       static_cast<std::size_t>(chunk.length)),
                              chunk.offset));
        }
        served["files/" + FinerIndex::fileName(sha256)] = writeFinerIndex(index, finer);
    }
    if (compressedCopies && size >= CompressedCopy::smallestCopiedFile) {
        const Bytes copy = zstdFrame(bytes);
        // A copy that saves too little gets no entry, and a request for it is answered like any
        // unknown name.
        if (CompressedCopy::worthKeeping(static_cast<std::int64_t>(copy.size()), size)) {
            served["files/" + CompressedCopy::fileName(sha256)] = copy;
        }
    }
}

// Adds to `served` without clearing it, so files of earlier releases stay available. Nothing is
// installed here.
UpdateFixture::Listing UpdateFixture::publish(std::int64_t version,
                                              const std::vector<GameFile>& files,
                                              const std::vector<std::string>& remove) {
    std::vector<ProductionGameUpdater::Row> rows;
    for (const auto& file : files) {
        rows.push_back(
            {file.path, static_cast<std::int64_t>(file.content.size()), shaOf(file.content)});
        serve(file.content);
    }
    return updater_->parse(signedEnvelope(key_, updateDocument(version, rows, remove).dump()));
}

// The constructor writes and pins the baseline but does not serve it; without this call a request
// for an original file fails.
void UpdateFixture::keepForRepair() {
    for (const auto& file : baseline_) serve(file.content);
}

void UpdateFixture::addBaselineFile(const GameFile& file) {
    put(file);
    pins_[file.path] = shaOf(file.content);
    baseline_.push_back(file);
}

// Leaves the pins alone, so other content put over a baseline path no longer matches its pin.
void UpdateFixture::put(const GameFile& file) const {
    writeFile(game_ / file.path, file.content, file.mode);
}

// Staging files are included too, so a leftover shows up as a difference between two snapshots.
FolderState UpdateFixture::snapshot() const {
    FolderState files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(game_)) {
        if (!entry.is_regular_file()) continue;
        files[entry.path().lexically_relative(game_).string()] =
            FileState{readFile(entry.path()), permissionsOf(entry.path())};
    }
    return files;
}

std::optional<UpdateFixture::Listing> UpdateFixture::accepted() {
    auto envelope =
        ProductionGameUpdater::read(updater_->current(), ProductionGameUpdater::envelopeLimit);
    if (!envelope) return std::nullopt;
    return updater_->parse(*envelope);
}

// An empty `over` stands for the pinned baseline with no listing installed yet. Errors from the
// updater pass through to the test.
void UpdateFixture::install(const Listing& incoming, const std::optional<Listing>& over) {
    updater_->install(incoming, over, pins_,
                      [this](const std::string& text) { statuses.push_back(text); });
}

}  // namespace velmora::test
