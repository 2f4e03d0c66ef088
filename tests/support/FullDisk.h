#pragma once

#include <cstddef>
#include <limits>
#include <memory>

#include "files/FileCalls.h"

namespace velmora::test {

// Over the table in force: a disk that runs out of space. Once it is full, every write fails with
// ENOSPC, as the disk answers when no block is left, and it stays full: space that a removal
// frees is taken at once by whatever filled the disk. Only writes of file content are refused;
// names, links and folders still fit.
class FullDisk {
  public:
    static constexpr std::size_t never = std::numeric_limits<std::size_t>::max();

    // Full from the write numbered `fullFrom` (from 0) on; with `never`, once fill() is called.
    explicit FullDisk(std::size_t fullFrom = never);

    void fill();
    // Writes asked for so far, and how many of them were refused for lack of space.
    std::size_t writes() const;
    std::size_t refused() const;

    struct State;

  private:
    std::shared_ptr<State> state_;
    ScopedFileCalls scope_;
};

}  // namespace velmora::test
