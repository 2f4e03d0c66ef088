#pragma once

#include <openssl/types.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files/FileDigests.h"
#include "files/FileError.h"
#include "files/Folder.h"
#include "files/Links.h"
#include "files/SafeFiles.h"
#include "files/Types.h"
#include "platform/Error.h"
#include "updater/FailureReason.h"

namespace velmora {

class HeldFolder;
class DownloadPhase;
class ResumableFile;
struct FoundFile;
struct PlannedChange;

// Game path -> expected SHA-256, lowercase hex.
using Pins = std::map<std::string, std::string>;

// The client of the signed update channel, and the owner of the file primitives through which
// every look at and change of the installation goes.
class ProductionGameUpdater {
  public:
    // The one error type of the updater and of the file primitives.
    using Invalid = velmora::Invalid;

    struct Row {
        std::string path;
        std::int64_t bytes = 0;
        std::string sha256;
        bool operator==(const Row&) const = default;
    };

    struct Listing {
        std::int64_t version = 0;
        std::vector<Row> files;
        std::vector<std::string> remove;
        Bytes payload;
        Bytes envelope;

        // File paths in document order, then removal paths in document order.
        std::vector<std::string> paths() const;
    };

    struct Change {
        std::string path;
        std::optional<std::string> oldSHA;
        std::optional<std::string> newSHA;
        std::uint16_t mode = 0644;
        bool operator==(const Change&) const = default;
    };

    struct Intent {
        std::optional<std::string> priorEnvelopeSHA;
        std::string incomingEnvelopeSHA;
        std::vector<Change> changes;
        bool operator==(const Intent&) const = default;
    };

    using Cancelled = std::function<bool()>;
    // Takes the pieces of a body in order as they arrive; what it throws ends the download and
    // reaches the caller of the fetch unchanged.
    using Sink = std::function<void(std::span<const std::uint8_t>)>;
    // Downloads one file of the update server piece by piece into `sink`, held to `limit` bytes.
    // Nothing of an answer that is refused reaches the sink, and no byte past `limit`.
    using Fetcher = std::function<void(const std::string& name, std::int64_t limit,
                                       const Cancelled& cancelled, const Sink& sink)>;
    // `length` bytes from `offset` of a file of the update server whose signed size is
    // `fileBytes`.
    struct ByteRange {
        std::int64_t offset = 0;
        std::int64_t length = 0;
        std::int64_t fileBytes = 0;
        bool operator==(const ByteRange&) const = default;
    };
    // Downloads one range of a file into `sink`: exactly its bytes, or an error. Nothing of an
    // answer that is refused reaches the sink.
    using RangeFetcher = std::function<void(const std::string& name, const ByteRange& range,
                                            const Cancelled& cancelled, const Sink& sink)>;
    using TextCallback = std::function<void(const std::string&)>;

    // What the download phase fetched of the files of an installation.
    struct DownloadSummary {
        std::int64_t files = 0;
        std::int64_t bytes = 0;
        double elapsedSeconds = 0;
        bool operator==(const DownloadSummary&) const = default;
    };
    // Told about the download phase, on the thread that runs it. The phase begins with the
    // listing's fetch, whose size is not known beforehand; once the listing is admitted it goes
    // on with the count and signed size of the files to fetch, if there are any. Every piece that
    // arrives, of the listing or of a file, is reported. It ends once: after the last file was
    // fetched and checked, when nothing is left to fetch, or at the first failure, with what was
    // fetched of the files until then. Any member may be empty.
    struct DownloadObserver {
        std::function<void()> began;
        std::function<void(std::int64_t files, std::int64_t bytes)> started;
        std::function<void(std::int64_t bytes)> arrived;
        std::function<void(const DownloadSummary&)> finished;
        // Bytes of a file taken from the game file it replaces: done without arriving.
        std::function<void(std::int64_t bytes)> reused;
        // Bytes told as arrived or reused that are no longer done: what a delta built before it
        // gave way to the whole file.
        std::function<void(std::int64_t bytes)> dropped;
    };

    static constexpr std::string_view schema = "velmora.production-update.v1";
    static constexpr std::string_view baseline = "iron-tide-v41-20261115";
    static constexpr std::int64_t fileLimit = 67'108'864;
    // The bits of a game file that no earlier release had.
    static constexpr std::uint16_t newFileMode = 0644;
    static constexpr std::int64_t envelopeLimit = 2'097'152;
    static constexpr std::int64_t payloadLimit = 1'048'576;
    // The largest intent record, written or read.
    static constexpr std::int64_t journalLimit = 2'097'152;
    inline static const std::set<std::string> required{"engine.exe"};

    ProductionGameUpdater(std::string_view keyHex, Location game, const Location& state,
                          Cancelled cancelled, Fetcher fetcher);
    ~ProductionGameUpdater();
    ProductionGameUpdater(const ProductionGameUpdater&) = delete;
    ProductionGameUpdater& operator=(const ProductionGameUpdater&) = delete;

    const Location& game() const { return game_; }
    const Location& root() const { return root_; }

    // Trust and documents.
    static Bytes unhex(std::string_view text, std::size_t length);
    static std::string hex(std::span<const std::uint8_t> bytes);
    static std::string sha(std::span<const std::uint8_t> data);
    static nlohmann::json fields(const Bytes& data, const std::set<std::string>& expected);
    Listing parse(const Bytes& envelope) const;
    // The document stage of parse, on payload bytes whose signature has been verified.
    static Listing parseDocument(const Bytes& payload, const Bytes& envelope);
    static std::optional<std::int64_t> number(const nlohmann::json* value, std::int64_t low,
                                              std::int64_t high);
    static bool safe(std::string_view path);
    static void admissible(const Listing& next, const std::optional<Listing>& over);

    // Safe file primitives.
    static std::optional<FileStatus> plain(const Location& location);
    static std::optional<FileStatus> regular(const Location& location);
    static bool directory(const Location& location, bool create = false);
    Location target(std::string_view path, bool createParents = false) const;
    static std::optional<Bytes> read(const Location& location, std::int64_t limit);
    static void atomic(const Bytes& data, const Location& at, std::uint16_t mode = 0600);
    static void removeFile(const Location& location);
    static void syncDirectory(const Location& folder);
    static std::string fileSHA(const Location& location);

    // Progress of the download phase; set before run or install.
    void observeDownloads(DownloadObserver observer) { downloads_ = std::move(observer); }
    // The longest the whole download phase may take when it must fetch files of `bytes` bytes in
    // all, besides each answer's own limits; past it the phase fails with the time-out reason.
    using PhaseLimit = std::function<std::chrono::milliseconds(std::int64_t bytes)>;
    // By default the longer of 60 s and `bytes` at 256 KiB/s, as for one answer of that size.
    void limitDownloadPhase(PhaseLimit limit) { phaseLimit_ = std::move(limit); }
    // Range requests, through which a large file whose predecessor is in the game folder is built
    // from that predecessor's chunks and the ranges it lacks. Without, every file comes whole.
    void fetchRanges(RangeFetcher fetcher) { rangeFetcher_ = std::move(fetcher); }
    // How many files, whole or built from predecessors, may be fetched at once, each on a thread
    // of its own: the fetchers must then be safe to call from that many threads at once. One by
    // default.
    void fetchConcurrently(unsigned files) { concurrentFiles_ = std::max(1u, files); }

    // Verification of the installed release.
    void verify(const std::optional<Listing>& accepted, const Pins& baseline) const;

    // Journal.
    Location current() const;
    Location transaction() const;
    Location area(std::string_view prefix, std::size_t index) const;
    void discardTransaction() const;
    static Bytes encode(const Intent& intent);
    static Intent decode(const Bytes& data);

    // Transactions and the update stage.
    void install(const Listing& incoming, const std::optional<Listing>& over, const Pins& baseline,
                 const TextCallback& status) const;
    void recover(const std::optional<Listing>& accepted, const Pins& baseline) const;
    // Removes the staging files that interrupted atomic writes left in the game folder and the
    // updater's folder: regular files of ours, named as only those writes name them.
    void removeLeftovers() const;
    static constexpr std::string_view stagingPrefix = velmora::stagingPrefix;
    static bool isStagingName(std::string_view name);
    std::int64_t run(const Pins& baseline, const TextCallback& status, const TextCallback& log,
                     const std::function<void(std::int64_t)>& onFallback) const;
    std::optional<Listing> readAccepted() const;

  private:
    // install, as the last part of the run's download phase.
    void install(const Listing& incoming, const std::optional<Listing>& over, const Pins& baseline,
                 const TextCallback& status, DownloadPhase& phase) const;
    // Phases of install: the game folder is only read while staging, and only changed by apply.
    // Staging plans the changes, fetches what the cache lacks, then stages the journal's copies.
    std::vector<Change> stage(const Listing& incoming, const TextCallback& status,
                              DownloadPhase& phase) const;
    void fetchMissing(const std::vector<PlannedChange>& changes, const TextCallback& status,
                      DownloadPhase& phase) const;
    // The change's new file into the cache: built from the file it replaces where it can be,
    // otherwise downloaded whole.
    void obtain(const PlannedChange& change, DownloadPhase& phase) const;
    // Whether the change's new file may be built from the game file it replaces.
    bool mayBuildFromPredecessor(const PlannedChange& change) const;
    // The new content of change `index` as new-N: a second name of the cached download, or a copy
    // of its own where an earlier change puts the same content in place.
    void stageContent(const Row& row, bool repeatsContent, std::size_t index) const;
    // The game file that change `index` replaces or removes as old-N, as long as it is still the
    // file that was found.
    void stageBackup(const std::string& path, const FoundFile& found, std::size_t index) const;
    void commit(const Listing& incoming, const std::optional<Listing>& over,
                const std::vector<Change>& changes) const;
    void apply(const std::vector<Change>& changes) const;
    // The staged copies whose content this updater hashed itself while staging them, as they were
    // then. Applying checks such a copy by identity: the verification that follows hashes every
    // applied file again, so a copy changed behind its back still cannot be accepted.
    mutable std::map<std::string, FileStatus> staged_;
    // The new- copy of change `index`, as long as it holds `sha256`.
    InspectedFile stagedContent(std::size_t index, const std::string& sha256) const;
    // What this updater read in full, by the state of each file: a file that is unchanged since is
    // not read again, so that one launch reads each file once however often it proves it.
    mutable FileDigests digests_;
    // fileSHA through those digests.
    std::string knownSHA(const Location& file) const;
    // The same, absent when nothing is there.
    std::optional<std::string> digestOf(const Location& file) const;
    // linkOrCopyTo of `from`, and its digest kept for the file under its new name, which a link
    // gives a new change time.
    void linkKeepingDigest(const InspectedFile& from, const Location& to,
                           std::optional<std::uint16_t> mode, NameSync sync = NameSync::now) const;
    // Puts back every game file that the journaled changes touched.
    void undo(const Listing& incoming, const Intent& intent) const;
    // Gives a changed game file its old- copy back, once that copy proves to hold `oldSHA`.
    void putBack(const Change& change, const std::string& oldSHA, std::size_t index) const;

    // The download cache: files of the listing being installed that arrived intact, named by
    // their digest and kept across failed attempts, so that a retry fetches only what is missing.
    // Its files get the bits of a new game file (`newFileMode`) from the start, inside the private
    // state folder, so that most need no change of mode, and no flush for one, when applied.
    Location cached(const std::string& sha256) const;
    // The cache's folder, held: created when `create`, nothing when it is missing otherwise.
    std::optional<Folder> cacheFolder(bool create) const;
    // Whether the cache holds the row's file intact; a damaged entry is dropped.
    bool inCache(const Row& row) const;
    // Downloads the row's file into the cache, checked on the way. A download cut short keeps
    // what arrived for the next attempt, which continues it by range; a refused one leaves
    // nothing behind.
    void download(const Row& row, DownloadPhase& phase) const;
    // Fetches what `partial` lacks of the row's file and puts the file in the cache once the
    // whole of it matches its digest.
    void complete(const Row& row, ResumableFile& partial, DownloadPhase& phase) const;
    // Builds the row's file in the cache from its chunk index, the chunks of `predecessor` and
    // range requests for the rest. Answers false, leaving nothing behind, when the file must be
    // fetched whole instead; fails only as the whole file's download would.
    bool buildFromPredecessor(const Row& row, const InspectedFile& predecessor,
                              DownloadPhase& phase) const;
    // Streams one file of the update server, or one range of it, into `sink`, stopped by the
    // user's cancellation or at the phase's deadline.
    void fetchInto(const std::string& name, std::int64_t limit, const DownloadPhase& phase,
                   const Sink& sink) const;
    void fetchRangeInto(const std::string& name, const ByteRange& range, const DownloadPhase& phase,
                        const Sink& sink) const;
    // Drops every entry that the listing does not deliver, so the cache never outgrows it.
    void pruneCache(const Listing& incoming) const;
    // Empties the cache once its listing is the accepted one.
    void dropCache() const;

    struct KeyDeleter {
        void operator()(EVP_PKEY* key) const;
    };
    using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
    // The trust anchor from its text: the uncompressed P-256 point in hex.
    static Key trustAnchor(std::string_view keyHex);
    Key key_;
    Location game_;
    Location root_;
    // The state folder, held for as long as the updater lives; none for an updater made without
    // one, which only reads listings and checks trees.
    std::unique_ptr<HeldFolder> state_;
    Cancelled cancelled_;
    Fetcher fetcher_;
    RangeFetcher rangeFetcher_;
    unsigned concurrentFiles_ = 1;
    DownloadObserver downloads_;
    PhaseLimit phaseLimit_;
};

}  // namespace velmora
