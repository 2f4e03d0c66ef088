#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/publish/Channel.h"
#include "tools/publish/Summary.h"
#include "updater/Chunking.h"

namespace velmora::publish {

// The chunks of the contents a publication deals with: those it chunked itself, and those stored
// under files/, from their index or, for a file without one, from the file itself.
class StoredChunks {
  public:
    StoredChunks(std::filesystem::path files, const ChunksByDigest& fresh);
    // The chunks of content `sha256`, or nothing when this folder does not hold it intact.
    std::optional<std::vector<Chunk>> of(const std::string& sha256) const;
    // Content `sha256` as stored, when this folder holds it intact.
    std::optional<Bytes> content(const std::string& sha256) const;

  private:
    std::filesystem::path files_;
    const ChunksByDigest& fresh_;
};

// Works out what a launcher that builds large files from those it holds fetches to make up
// `difference`, from the chunk indexes of the new files against the chunks of the ones they
// replace, refined by the finer chunks at the edges where both contents are stored here, as
// launchers plan it.
void estimateDeltas(Difference& difference, const StoredChunks& chunks);

}  // namespace velmora::publish
