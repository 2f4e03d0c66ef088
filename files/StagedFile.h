#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "files/Folder.h"
#include "files/SequentialWriter.h"

namespace velmora {

// A new file written under a staging name in the folder of its destination and put in place whole
// by commit(), so that readers see the old content or the complete new one. Without a commit, on
// every way out, nothing of it remains. The steps, as the power-loss test sees them:
//   1. create the staging file under the held folder;
//   2. write the chunks;
//   3. fsync the file;
//   4. rename it to its name;
//   5. fsync the folder.
class StagedFile {
  public:
    // Creates the staging file for the entry `name` of `folder`, which must outlive this object,
    // with `mode` (the creation mask applies).
    StagedFile(const Folder& folder, std::string name, std::uint16_t mode);
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    void write(std::span<const std::uint8_t> data);
    // Flushes and closes the file, renames it into place and makes the rename durable.
    void commit();

  private:
    const Folder& folder_;
    std::string name_;
    Location location_;
    std::string staging_;
    Descriptor file_;
    SequentialWriter writer_;
    bool renamed_ = false;
};

}  // namespace velmora
