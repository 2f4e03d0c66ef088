#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/publish/Release.h"
#include "tools/publish/StoredRecord.h"
#include "tools/publish/Summary.h"
#include "updater/Chunking.h"
#include "updater/ProductionGameUpdater.h"

namespace velmora::publish {

// What is wrong with the stored copy of a content under `files`, and with the chunk index beside
// it that a file of its size needs; nothing where it is in place. The index is checked only
// against an intact file: it must read as launchers read it and list exactly that file's chunks.
// Intact files are noted in `record` when one is given.
struct StoredProblems {
    std::optional<std::string> file;
    std::optional<std::string> index;
};
StoredProblems storedProblems(const std::filesystem::path& files,
                              const ProductionGameUpdater::Row& row,
                              StoredRecord* record = nullptr);

// What is wrong with the compressed copy of the row's file under `files`, decoded as launchers
// decode it; nothing where it is right or where there is none. The file must be intact.
std::optional<std::string> storedCopyProblem(const std::filesystem::path& files,
                                             const ProductionGameUpdater::Row& row);

// Whether launchers look for a chunk index of the row's file.
bool needsChunkIndex(const ProductionGameUpdater::Row& row);

// A content of the release: a file the listing names, or one it keeps from the baseline, stored
// all the same so that a damaged installation can fetch any file of the release by its digest.
struct Content {
    ProductionGameUpdater::Row row;
    bool listed = false;
};

// A content that is not under files/ intact yet, or whose chunk index is not.
struct PendingContent {
    Content content;
    bool file = false;
    bool index = false;
};

// The chunks of the indexes a run writes, by the digest of their file.
using ChunksByDigest = std::map<std::string, std::vector<Chunk>>;

// What a run writes beside the files it stores: chunk indexes, and compressed copies with their
// size and the bytes they save.
struct BesideFiles {
    ChunksByDigest chunks;
    Copies copies;
};

// Whether a content stored now gets a compressed copy, where it saves enough: launchers ask for
// one only of a file of its size.
bool mayHaveCopy(const ProductionGameUpdater::Row& row);

// The channel folder OUT/updates/production-v1 of a publication. Files go first and mac.json
// last, so a server never offers a listing whose files are not all there; a writer dropped before
// its commit takes back every file and folder it created, so a failed run leaves the folder as
// it was.
class ChannelWriter {
  public:
    // Stored files the record vouches for are taken as they are, unless `checkStored`.
    ChannelWriter(std::filesystem::path channel, StoredRecord& record, bool checkStored);
    ~ChannelWriter();
    ChannelWriter(const ChannelWriter&) = delete;
    ChannelWriter& operator=(const ChannelWriter&) = delete;

    // The contents that are not under files/ intact yet, each once, looked at on every core.
    std::vector<PendingContent> missing(const std::vector<Content>& contents) const;
    // The chunk indexes and compressed copies that storing `pending` writes, by reading their
    // release files; nothing is written.
    BesideFiles planned(const std::vector<PendingContent>& pending, const Release& release) const;
    // Copies each content's release file under files/ by its digest on every core, checking it on
    // the way, and writes its chunk index and its compressed copy beside it; answers them. A copy
    // already stored is never written again.
    BesideFiles store(const std::vector<PendingContent>& pending, const Release& release);
    // Puts the listing in place, once the mac.json there is still `served`, the one the run
    // started from (nothing when there was none).
    void commit(const Bytes& envelope, const std::optional<Bytes>& served);
    // Keeps what was stored without touching mac.json, for a listing signed elsewhere.
    void keep() { committed_ = true; }
    bool committed() const { return committed_; }

  private:
    struct StoredContent {
        std::vector<Chunk> chunks;
        std::optional<std::int64_t> copyBytes;
    };
    StoredContent store(const PendingContent& pending, const ReleaseFile& source);
    void created(const std::filesystem::path& path);

    std::filesystem::path channel_;
    StoredRecord& record_;
    bool checkStored_;
    std::mutex lock_;
    std::vector<std::filesystem::path> created_;
    bool committed_ = false;
};

// The mac.json in place is no longer the one a run started from: something else published.
struct ServedListingChanged {};

// The mac.json in a channel folder, or nothing when there is none.
std::optional<Bytes> servedEnvelope(const std::filesystem::path& channel);

}  // namespace velmora::publish
