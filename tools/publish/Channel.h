#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/publish/Release.h"
#include "tools/publish/Summary.h"
#include "updater/ProductionGameUpdater.h"

namespace velmora::publish {

// What is wrong with the stored copy of a listed file, or nothing when it is in place with the
// row's size and digest.
std::optional<std::string> storedFileProblem(const std::filesystem::path& stored,
                                             const ProductionGameUpdater::Row& row);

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
    std::vector<ProductionGameUpdater::Row> missing(const ProductionGameUpdater::Listing& listing) const;
    // Copies each row's release file under files/ by its digest, checking it on the way.
    void store(const std::vector<ProductionGameUpdater::Row>& rows, const Release& release);
    void commit(const Bytes& envelope);
    bool committed() const { return committed_; }

private:
    void createFolders();
    void copy(const ProductionGameUpdater::Row& row, const ReleaseFile& source);

    std::filesystem::path channel_;
    std::vector<std::filesystem::path> created_;
    bool committed_ = false;
};

}  // namespace velmora::publish
