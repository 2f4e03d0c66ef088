#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "files/FileDigests.h"
#include "files/Folder.h"
#include "files/Types.h"
#include "updater/Downloader.h"
#include "updater/EnvelopeReader.h"
#include "updater/Invalid.h"
#include "updater/UpdateContext.h"
#include "updater/UpdateInterfaces.h"
#include "updater/UpdateRecords.h"
#include "updater/UpdaterFolders.h"

namespace velmora {

// The client of the signed update channel. It owns three parts: the envelope reader (the trust
// anchor), the downloader (fetchers, cache, concurrency), and the transaction that each
// installation runs as a pipeline; each operation below holds the folders it works in from its
// start, beneath the state folder the launch holds.
class ProductionGameUpdater {
  public:
    using Invalid = velmora::Invalid;
    using Row = UpdateRow;
    using Listing = UpdateListing;
    using Change = UpdateChange;
    using Intent = UpdateIntent;
    using Cancelled = velmora::Cancelled;
    using Sink = velmora::Sink;
    using Fetcher = velmora::Fetcher;
    using ByteRange = velmora::ByteRange;
    using RangeFetcher = velmora::RangeFetcher;
    using TextCallback = velmora::TextCallback;
    using DownloadSummary = velmora::DownloadSummary;
    using DownloadObserver = velmora::DownloadObserver;

    static constexpr std::string_view schema = UpdateChannel::schema;
    static constexpr std::string_view baseline = UpdateChannel::baseline;
    static constexpr std::int64_t fileLimit = UpdateChannel::fileLimit;
    static constexpr std::uint16_t newFileMode = UpdateChannel::newFileMode;
    static constexpr std::int64_t envelopeLimit = UpdateChannel::envelopeLimit;
    static constexpr std::int64_t payloadLimit = UpdateChannel::payloadLimit;
    static constexpr std::int64_t journalLimit = UpdateChannel::journalLimit;
    inline static const std::set<std::string>& required = UpdateChannel::required;

    // `state` is the state folder the launch holds; `game` the game folder's path, beneath it or
    // not.
    ProductionGameUpdater(std::string_view keyHex, Location game, Folder state, Cancelled cancelled,
                          Fetcher fetcher);
    ProductionGameUpdater(const ProductionGameUpdater&) = delete;
    ProductionGameUpdater& operator=(const ProductionGameUpdater&) = delete;

    const Location& game() const { return game_; }
    Location root() const { return state_.location() / UpdaterFolders::rootName; }

    // Trust and documents.
    static Bytes unhex(std::string_view text, std::size_t length);
    static std::string hex(std::span<const std::uint8_t> bytes);
    static std::string sha(std::span<const std::uint8_t> data);
    static nlohmann::json fields(const Bytes& data, const std::set<std::string>& expected);
    Listing parse(const Bytes& envelope) const { return reader_.parse(envelope); }
    static Listing parseDocument(const Bytes& payload, const Bytes& envelope);
    static std::optional<std::int64_t> number(const nlohmann::json* value, std::int64_t low,
                                              std::int64_t high);
    static bool safe(std::string_view path);
    static void admissible(const Listing& next, const std::optional<Listing>& over);

    // The file primitives by path, for callers outside the updater that have nothing but a path:
    // the folder of the entry is reached by its path, the entry itself is never followed.
    static std::optional<FileStatus> plain(const Location& location);
    static std::optional<FileStatus> regular(const Location& location);
    static bool directory(const Location& location, bool create = false);
    Location target(std::string_view path, bool createParents = false);
    static std::optional<Bytes> read(const Location& location, std::int64_t limit);
    static void atomic(const Bytes& data, const Location& at, std::uint16_t mode = 0600);
    static void removeFile(const Location& location);
    static void syncDirectory(const Location& folder);
    static std::string fileSHA(const Location& location);

    // The downloader's settings; set before run or install.
    void observeDownloads(DownloadObserver observer) { downloader_.observe(std::move(observer)); }
    void watchDownloadPhase(StallRule rule) { downloader_.watchPhase(rule); }
    // Told of every check of the installed files as it goes.
    void observeChecks(CheckObserver observer) { checks_ = std::move(observer); }
    // Told why, when run falls back because the update could not be installed.
    void observeUnavailable(std::function<void(const UpdateUnavailable&)> observer) {
        unavailable_ = std::move(observer);
    }
    void fetchRanges(RangeFetcher fetcher) { downloader_.fetchRanges(std::move(fetcher)); }
    void fetchConcurrently(unsigned files) { downloader_.fetchConcurrently(files); }

    // Verification of the installed release.
    void verify(const std::optional<Listing>& accepted, const Pins& baseline);

    // Journal.
    Location current() const;
    Location transaction() const;
    Location area(std::string_view prefix, std::size_t index) const;
    void discardTransaction();
    static Bytes encode(const Intent& intent);
    static Intent decode(const Bytes& data);

    // Transactions and the update stage.
    void install(const Listing& incoming, const std::optional<Listing>& over, const Pins& baseline,
                 const TextCallback& status);
    void recover(const std::optional<Listing>& accepted, const Pins& baseline);
    // Removes the staging files that interrupted atomic writes left where updates write: the
    // updater's folder, its journal and cache, and the folders of the paths of the baseline, the
    // accepted listing and the journal's.
    void removeLeftovers(const Pins& baseline, const TextCallback& log = {});
    static bool isStagingName(std::string_view name);
    std::int64_t run(const Pins& baseline, const TextCallback& status, const TextCallback& log,
                     const std::function<void(std::int64_t)>& onFallback);
    std::optional<Listing> readAccepted() const;

    // Told, before run's failure goes on, when the installed files differ from the trusted release
    // in a way that a repair may mend, or an interrupted update can be closed in neither direction:
    // the first path at which that was found.
    void observeDamage(std::function<void(const std::string& path)> observer) {
        damaged_ = std::move(observer);
    }
    // Repairs the game folder on the player's word, and answers the version it verified (see
    // Repair): a transaction that an earlier run left is closed first, by recovery, or discarded
    // where recovery can close it in neither direction; then every path that differs from the
    // accepted release is fetched by its digest, staged, applied through the journal, and the
    // whole folder verified. What the failure of a repair leaves is the folder as it was, or a
    // journal that the next start's recovery finishes.
    std::int64_t repair(const Pins& baseline, const TextCallback& status, const TextCallback& log);

  private:
    // The folders of one operation, held from its start.
    UpdaterFolders folders(UpdaterFolders::Root root) const {
        return UpdaterFolders(state_, game_, root);
    }
    // The update stage once its folders are held: the parts of run that may fall back.
    std::int64_t runHeld(UpdaterFolders& folders, const Pins& baseline, const TextCallback& status,
                         const TextCallback& log,
                         const std::function<void(std::int64_t)>& onFallback);

    // Recovers and then verifies the installed release, telling the damage observer what a
    // repair may mend.
    void proveInstalled(UpdateContext& context, const std::optional<Listing>& installed);

    EnvelopeReader reader_;
    Downloader downloader_;
    Location game_;
    Folder state_;
    Cancelled cancelled_;
    std::function<void(const UpdateUnavailable&)> unavailable_;
    CheckObserver checks_;
    // What this updater read in full, by the state of each file: a file unchanged since is not
    // read again, so that one launch reads each file once however often it proves it.
    FileDigests digests_;
    std::function<void(const std::string& path)> damaged_;
};

}  // namespace velmora
