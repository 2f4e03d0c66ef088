#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/publish/Release.h"
#include "tools/publish/Summary.h"
#include "updater/ProductionGameUpdater.h"

namespace velmora::publish {

// What is wrong with the stored copy of a listed file under `files`, and with the chunk index
// beside it that a file of its size needs; nothing where it is in place. The index is checked only
// against an intact file: it must read as launchers read it and list exactly that file's chunks.
struct StoredProblems {
    std::optional<std::string> file;
    std::optional<std::string> index;
};
StoredProblems storedProblems(const std::filesystem::path& files,
                              const ProductionGameUpdater::Row& row);

// Whether launchers look for a chunk index of the row's file.
bool needsChunkIndex(const ProductionGameUpdater::Row& row);

// A listed content that is not under files/ intact yet, or whose chunk index is not.
struct PendingContent {
    ProductionGameUpdater::Row row;
    bool file = false;
    bool index = false;
};

// The channel folder OUT/updates/production-v1 of a publication. Files go first and mac.json
// last, so a server never offers a listing whose files are not all there; a writer dropped before
// its commit takes back every file and folder it created, so a failed run leaves the folder as
// it was.
class ChannelWriter {
  public:
    explicit ChannelWriter(std::filesystem::path channel);
    ~ChannelWriter();
    ChannelWriter(const ChannelWriter&) = delete;
    ChannelWriter& operator=(const ChannelWriter&) = delete;

    // The listed contents that are not under files/ intact yet, each once.
    std::vector<PendingContent> missing(const ProductionGameUpdater::Listing& listing) const;
    // The chunk indexes that storing `pending` writes, by reading their release files; nothing
    // is written.
    Download plannedIndexes(const std::vector<PendingContent>& pending,
                            const Release& release) const;
    // Copies each content's release file under files/ by its digest, checking it on the way, and
    // writes its chunk index beside it; answers the indexes written.
    Download store(const std::vector<PendingContent>& pending, const Release& release);
    void commit(const Bytes& envelope);
    bool committed() const { return committed_; }

  private:
    void createFolders();
    void store(const PendingContent& content, const ReleaseFile& source, Download& indexes);

    std::filesystem::path channel_;
    std::vector<std::filesystem::path> created_;
    bool committed_ = false;
};

}  // namespace velmora::publish
