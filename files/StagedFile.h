#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "files/Place.h"

namespace velmora {

// A new file written under a staging name in its destination's folder and put in place whole by
// commit(), so that readers see the old content or the complete new one. Without a commit, on
// every way out, nothing of it remains.
class StagedFile {
  public:
    // Creates the staging file with `mode` (the creation mask applies).
    StagedFile(const Location& at, std::uint16_t mode);
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    void write(std::span<const std::uint8_t> data);
    // Flushes and closes the file, renames it into place and makes the rename durable.
    void commit();

  private:
    Location at_;
    Place place_;
    std::string name_;
    Descriptor file_;
    off_t written_ = 0;
    off_t handedToDisk_ = 0;
    bool renamed_ = false;
};

}  // namespace velmora
