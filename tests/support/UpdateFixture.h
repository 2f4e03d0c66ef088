#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "files/FileCalls.h"
#include "tests/support/SignedFixtures.h"
#include "tests/support/TempDir.h"
#include "updater/DownloadRunner.h"
#include "updater/ProductionGameUpdater.h"

namespace velmora::test {

// One file of a release as it lies in the game folder.
struct GameFile {
    std::string path;
    std::string content;
    mode_t mode = 0644;
};

// A regular file's content and permission bits, as compared between releases.
struct FileState {
    std::string content;
    mode_t mode = 0;
    bool operator==(const FileState&) const = default;
};
using FolderState = std::map<std::string, FileState>;

// Observes durability points for the lifetime of the object, then restores the previous observer.
class ScopedObserver {
  public:
    explicit ScopedObserver(durability::Observer observer)
        : previous_(durability::observe(std::move(observer))) {}
    ~ScopedObserver() { durability::observe(std::move(previous_)); }
    ScopedObserver(const ScopedObserver&) = delete;
    ScopedObserver& operator=(const ScopedObserver&) = delete;

  private:
    durability::Observer previous_;
};

// Runs `action` the first time the durability point `name` is reported.
durability::Observer atFirst(std::string name, std::function<void()> action);

// Whether the in-memory update server answers range requests, as one that serves deltas and
// continues cut-short downloads does.
enum class RangeRequests { refused, served };

// A range asked of the update server, with the name of its file.
struct AskedRange {
    std::string name;
    ProductionGameUpdater::ByteRange range;
    bool operator==(const AskedRange&) const = default;
};

// An installation for update tests: a game folder holding a small pinned baseline release, the
// state folder, a test signing key, an in-memory update server and the updater that uses them,
// fetching as many files at once as the launcher does unless `width` says otherwise.
class UpdateFixture {
  public:
    using Listing = ProductionGameUpdater::Listing;

    explicit UpdateFixture(RangeRequests ranges = RangeRequests::refused,
                           unsigned width = DownloadRunner::shippedWidth);

    // The baseline release every fixture starts from; `engine.exe` is 0755, `map/world.dat` 0640.
    static const std::vector<GameFile>& baselineFiles();

    const Location& game() const { return game_; }
    const Location& state() const { return state_; }
    const Pins& pins() const { return pins_; }
    const TestKey& key() const { return key_; }
    ProductionGameUpdater& updater() { return *updater_; }
    const ProductionGameUpdater& updater() const { return *updater_; }

    // Signs a listing, serves its files by digest, and answers it parsed by the updater. A server
    // that takes range requests also serves the chunk and finer indexes of each file of 1 MiB or
    // more, as the publisher writes them; with `compressedCopies`, each file's compressed copy
    // where the publisher writes one.
    Listing publish(std::int64_t version, const std::vector<GameFile>& files,
                    const std::vector<std::string>& remove = {});
    // Serves every baseline file by its digest, as the publisher keeps them for repair.
    void keepForRepair();
    // Makes `file` part of the baseline release: written and pinned.
    void addBaselineFile(const GameFile& file);

    // Writes a game file (creating its folders) with its permission bits.
    void put(const GameFile& file) const;
    // Every regular file below the game folder, by relative path.
    FolderState snapshot() const;
    // What the update stage reads before recovering: `accepted.json`, parsed and verified.
    std::optional<Listing> accepted();
    // Installs with a status callback that records what it is told.
    void install(const Listing& incoming, const std::optional<Listing>& over);

    // Answers range requests from `served`, recording each in `asked` when given; one to the end
    // of a file runs to the file's own end, within the range's bound.
    ProductionGameUpdater::RangeFetcher rangeServer(std::vector<AskedRange>* asked) const;

    // Whether publish serves compressed copies.
    bool compressedCopies = false;
    // The in-memory update server: name -> bytes. Tests may replace or drop entries between
    // updates, never while one runs.
    std::map<std::string, Bytes> served;
    // Names asked of the server, in the order the downloads asked, and the size limit given with
    // each; several downloads may ask at once. Guarded by `asking` while an update runs.
    std::vector<std::string> fetched;
    std::vector<std::int64_t> fetchLimits;
    // Ranges asked of the server, in order, when it answers them; guarded by `asking`.
    std::vector<AskedRange> ranged;
    mutable std::mutex asking;
    // Downloads of whole files that a broken connection ends after so many bytes, by name.
    std::map<std::string, std::int64_t> cutAfter;
    // Status texts the updater showed, in order.
    std::vector<std::string> statuses;
    // The answer of the updater's cancellation query, which any thread may ask.
    std::atomic<bool> cancelled = false;
    // Told each name asked of the server, before it is answered, on the download's own thread.
    std::function<void(const std::string& name)> onFetch;

  private:
    // Serves `content` by its digest, with its chunk index where the server takes ranges.
    void serve(const std::string& content);

    RangeRequests ranges_;
    std::vector<GameFile> baseline_;
    TempDir dir_;
    Location game_;
    Location state_;
    Pins pins_;
    TestKey key_;
    std::unique_ptr<ProductionGameUpdater> updater_;
};

}  // namespace velmora::test
