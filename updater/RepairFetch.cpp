// What a repair fetches: sizes first, then the files by their digests.
#include "updater/RepairFetch.h"

#include <set>

#include "files/ResumableFile.h"
#include "files/Sha256.h"
#include "updater/ChunkIndex.h"
#include "updater/CompressedCopy.h"
#include "updater/DownloadRunner.h"
#include "updater/FailureTable.h"
#include "updater/FileDownload.h"
#include "updater/Invalid.h"

namespace velmora {

namespace {

std::string fileName(const std::string& sha256) {
    return "files/" + sha256;
}

[[noreturn]] void wrongBytes() {
    throw Invalid("Downloaded update file did not match its signature.", FailureReason::digest);
}

// Runs `fetch`; a file the server answers it does not have is named by the path that wants it.
template <typename Fetch>
auto offeredFor(const std::string& path, Fetch&& fetch) {
    try {
        return fetch();
    } catch (const std::exception& failure) {
        if (classify(failure).reason != FailureReason::httpStatus) throw;
        throw Invalid("The update server offers no copy of " + path + ".",
                      FailureReason::httpStatus);
    }
}

// The size of the file that `encoded` indexes, once the whole index proves to be one of the file
// `sha256` by the reader's rules; nothing for an index that is none. Its size is not signed: only
// the file's digest proves what arrives.
std::optional<std::int64_t> indexedSize(const Bytes& encoded, const std::string& sha256) {
    constexpr std::size_t sizeField = 16;
    if (encoded.size() < ChunkIndex::headerBytes) return std::nullopt;
    std::uint64_t described = 0;
    for (std::size_t i = 0; i < 8; ++i)
        described |= std::uint64_t{encoded[sizeField + i]} << (8 * i);
    if (described < 1 || described > static_cast<std::uint64_t>(UpdateChannel::fileLimit)) {
        return std::nullopt;
    }
    try {
        return readChunkIndex(encoded, static_cast<std::int64_t>(described), sha256).fileBytes;
    } catch (const ChunkIndex::Refused&) {
        return std::nullopt;
    }
}

// The size the chunk index of `sha256` gives its file; nothing when the server has no index or
// offers one that is none. Its bytes count as arriving before the files' total is known.
std::optional<std::int64_t> sizeFromIndex(const std::string& sha256, const Fetcher& whole,
                                          DownloadPhase& phase, std::stop_token stop) {
    Bytes encoded;
    try {
        whole(fileName(ChunkIndex::fileName(sha256)),
              ChunkIndex::sizeLimit(UpdateChannel::fileLimit), std::move(stop),
              [&](std::span<const std::uint8_t> piece) {
                  encoded.insert(encoded.end(), piece.begin(), piece.end());
                  phase.listingArrived(static_cast<std::int64_t>(piece.size()));
              });
    } catch (const std::exception& failure) {
        const auto reason = classify(failure).reason;
        // No index, or an answer that is none: the file is fetched whole.
        if (reason == FailureReason::httpStatus || reason == FailureReason::size) return {};
        throw;
    }
    return indexedSize(encoded, sha256);
}

// Puts into the cache under `sha256` the bytes that `produce` hands its sink, written afresh and
// hashed on the way, once they have that digest. Nothing of a file of unknown size can be continued
// later, as a range needs the file's size, so a failure keeps nothing.
InspectedFile intoCache(const std::string& sha256, const DownloadCache& cache,
                        const std::function<void(const Sink& sink)>& produce) {
    const std::string partial = DownloadCache::partialName(sha256);
    std::optional<ResumableFile> file;
    file.emplace(cache.folder(), partial, UpdateChannel::newFileMode);
    if (file->heldBytes() > 0) {
        file->discard();
        file.emplace(cache.folder(), partial, UpdateChannel::newFileMode);
    }
    try {
        Sha256 digest;
        produce([&](std::span<const std::uint8_t> piece) {
            file->write(piece);
            digest.update(piece);
        });
        if (digest.hexDigest() != sha256) wrongBytes();
        file->commit(sha256);
    } catch (...) {
        file->discard();
        throw;
    }
    auto entry = InspectedFile::at(Place(cache.folder(), sha256));
    if (!entry) wrongBytes();
    return std::move(*entry);
}

// A file of unknown size, whole into the cache under its digest, bounded by the channel's file
// limit: decoded from its compressed copy as it arrives, as any file fetched whole is, and from
// the plain file when the copy is missing or in doubt. Like the indexes, its bytes count as
// arriving before the files' total is known, and the launch log's lines tell of the files fetched
// after that.
InspectedFile fetchUnsized(const std::string& sha256, const DownloadCache& cache,
                           const Fetcher& whole, DownloadPhase& phase,
                           const std::stop_token& stop) {
    try {
        return intoCache(sha256, cache, [&](const Sink& sink) {
            CopyDecoder decoder(UpdateChannel::fileLimit, sink);
            whole(fileName(CompressedCopy::fileName(sha256)),
                  CompressedCopy::sizeLimit(UpdateChannel::fileLimit), stop,
                  [&](std::span<const std::uint8_t> piece) {
                      phase.listingArrived(static_cast<std::int64_t>(piece.size()));
                      decoder.update(piece);
                  });
            decoder.finish();
        });
    } catch (const std::exception& failure) {
        if (!classify(failure).wholeMayDoBetter) throw;
    }
    return intoCache(sha256, cache, [&](const Sink& sink) {
        whole(fileName(sha256), UpdateChannel::fileLimit, stop,
              [&](std::span<const std::uint8_t> piece) {
                  phase.listingArrived(static_cast<std::int64_t>(piece.size()));
                  sink(piece);
              });
    });
}

// The cache's intact entry of `sha256`, whose size is its own where no listing signs it.
std::optional<InspectedFile> cached(const DownloadCache& cache, const std::string& sha256,
                                    std::optional<std::int64_t> bytes) {
    if (!bytes) {
        const auto found = InspectedFile::at(Place(cache.folder(), sha256));
        if (!found) return std::nullopt;
        bytes = found->status().size;
    }
    return cache.entry({.path = {}, .bytes = *bytes, .sha256 = sha256});
}

// One repair's fetching, step by step; each step fills `result` further.
class RepairFetch {
  public:
    RepairFetch(const std::vector<RepairWanted>& wanted, const DownloadCache& cache,
                const Downloader& downloader, DownloadPhase& phase, const Cancelled& cancelled)
        : wanted_(wanted),
          cache_(cache),
          downloader_(downloader),
          fetchers_(downloader.fetchers()),
          phase_(phase),
          cancelled_(cancelled) {}

    // Each content once, by the first path that wants it; what the cache holds intact is taken as
    // it is, and sized by it.
    void takeCached() {
        for (const auto& file : wanted_) {
            if (!first_.emplace(file.sha256, &file).second) continue;
            if (file.signedBytes) sizes_[file.sha256] = *file.signedBytes;
            if (auto entry = cached(cache_, file.sha256, file.signedBytes)) {
                sizes_[file.sha256] = entry->status().size;
                result_.contents.emplace(file.sha256, std::move(*entry));
            }
        }
    }

    // Each content of no known size, by its chunk index, or else fetched whole.
    void sizeTheRest() {
        std::vector<const RepairWanted*> unsized;
        for (const auto& [sha256, file] : first_) {
            if (!sizes_.contains(sha256)) unsized.push_back(file);
        }
        // Each sizing fills its own slot.
        std::vector<std::optional<std::int64_t>> indexed(unsized.size());
        std::vector<std::optional<InspectedFile>> whole(unsized.size());
        DownloadRunner(cancelled_, phase_, downloader_.width())
            .run(unsized.size(), [&](std::size_t index, std::stop_token stop) {
                const RepairWanted& file = *unsized[index];
                indexed[index] = sizeFromIndex(file.sha256, fetchers_.whole, phase_, stop);
                if (indexed[index]) return;
                whole[index] = offeredFor(file.path, [&] {
                    return fetchUnsized(file.sha256, cache_, fetchers_.whole, phase_, stop);
                });
            });
        for (std::size_t index = 0; index < unsized.size(); ++index) {
            const std::string& sha256 = unsized[index]->sha256;
            if (whole[index]) {
                sizes_[sha256] = whole[index]->status().size;
                result_.contents.emplace(sha256, std::move(*whole[index]));
            } else {
                sizes_[sha256] = *indexed[index];
            }
        }
    }

    // Every wanted file's row, fetched unless a delta builds it; answers their bytes in all.
    std::int64_t listRows() {
        std::int64_t total = 0;
        for (const auto& file : wanted_) {
            result_.rows.push_back(
                {.path = file.path, .bytes = sizes_.at(file.sha256), .sha256 = file.sha256});
            result_.how[file.path] = RepairHow::fetched;
            total += result_.rows.back().bytes;
        }
        return total;
    }

    // The contents still missing, as an update fetches its files.
    RepairContents fetchTheRest() {
        std::vector<std::size_t> missing;
        std::int64_t missingBytes = 0;
        std::set<std::string> asked;
        for (std::size_t index = 0; index < wanted_.size(); ++index) {
            const auto& row = result_.rows[index];
            if (result_.contents.contains(row.sha256) || !asked.insert(row.sha256).second) {
                continue;
            }
            missing.push_back(index);
            missingBytes += row.bytes;
        }
        phase_.planned(static_cast<std::int64_t>(missing.size()), missingBytes);
        // Each download fills its own slot; whether the whole file was asked tells a delta apart.
        std::vector<char> askedWhole(missing.size(), 0);
        DownloadRunner(cancelled_, phase_, downloader_.width())
            .run(missing.size(), [&](std::size_t slot, std::stop_token stop) {
                const std::size_t index = missing[slot];
                const UpdateRow& row = result_.rows[index];
                const Fetcher noting = [&, slot](const std::string& name, std::int64_t limit,
                                                 std::stop_token inner, const Sink& sink) {
                    if (name == fileName(row.sha256) ||
                        name == fileName(CompressedCopy::fileName(row.sha256))) {
                        askedWhole[slot] = 1;
                    }
                    fetchers_.whole(name, limit, std::move(inner), sink);
                };
                offeredFor(row.path, [&] {
                    downloadFile({.row = &row, .predecessor = wanted_[index].predecessor}, cache_,
                                 {.whole = noting, .ranges = fetchers_.ranges}, phase_,
                                 std::move(stop));
                });
                phase_.fetched();
            });
        std::vector<std::string> digests;
        for (const std::size_t index : missing) digests.push_back(result_.rows[index].sha256);
        auto obtained = cache_.admit(digests);
        for (std::size_t slot = 0; slot < missing.size(); ++slot) {
            const UpdateRow& row = result_.rows[missing[slot]];
            if (!askedWhole[slot]) result_.how[row.path] = RepairHow::delta;
            result_.contents.emplace(row.sha256, std::move(obtained[slot]));
        }
        return std::move(result_);
    }

  private:
    const std::vector<RepairWanted>& wanted_;
    const DownloadCache& cache_;
    const Downloader& downloader_;
    const FileFetchers fetchers_;
    DownloadPhase& phase_;
    const Cancelled& cancelled_;
    std::map<std::string, const RepairWanted*> first_;
    std::map<std::string, std::int64_t> sizes_;
    RepairContents result_;
};

}  // namespace

RepairContents fetchForRepair(const std::vector<RepairWanted>& wanted, const DownloadCache& cache,
                              const Downloader& downloader, DownloadPhase& phase,
                              const Cancelled& cancelled,
                              const std::function<void(std::int64_t bytes)>& sized) {
    RepairFetch fetch(wanted, cache, downloader, phase, cancelled);
    fetch.takeCached();
    fetch.sizeTheRest();
    sized(fetch.listRows());
    return fetch.fetchTheRest();
}

}  // namespace velmora
