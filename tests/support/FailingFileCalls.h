#pragma once

#include <cstddef>
#include <limits>
#include <memory>
#include <string>

#include "files/FileCalls.h"

namespace velmora::test {

// Over the table in force: counts every file call and makes the one numbered `failAt` (from 0)
// fail with `error`, as the disk would. Without `failAt` it only counts.
class FailingFileCalls {
  public:
    static constexpr std::size_t never = std::numeric_limits<std::size_t>::max();

    explicit FailingFileCalls(std::size_t failAt = never, int error = 0);

    std::size_t calls() const;
    // The name of the call that was made to fail, empty while none was.
    std::string failed() const;

    struct Count;

  private:
    std::shared_ptr<Count> count_;
    ScopedFileCalls scope_;
};

}  // namespace velmora::test
