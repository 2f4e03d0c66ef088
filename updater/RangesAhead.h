#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "files/Types.h"

namespace velmora {

// The ranges a file's delta fetches, asked for ahead of the step that writes them, several at
// once over the shared connections, so that they do not wait out one round trip after another.
// Each is held in memory until its turn, and no more than `budget` bytes of them at a time: a
// range larger than that is not asked ahead but streamed when its turn comes.
class RangesAhead {
  public:
    // Fetches `length` bytes from `offset`, on a thread of its own.
    using Fetch = std::function<Bytes(std::int64_t offset, std::int64_t length)>;
    struct Range {
        std::int64_t offset = 0;
        std::int64_t length = 0;
    };

    // `ranges` in the order they are taken.
    RangesAhead(std::vector<Range> ranges, std::int64_t budget, Fetch fetch);
    // Waits for the ranges still on their way; what they throw then is dropped, as the failure
    // that ended the build is already on its way out.
    ~RangesAhead();
    RangesAhead(const RangesAhead&) = delete;
    RangesAhead& operator=(const RangesAhead&) = delete;

    // The bytes of the range at `offset` when it was asked ahead, once they are here, or what
    // fetching them threw; nothing when it is to be streamed. Asks for the next ones as the budget
    // frees.
    std::optional<Bytes> take(std::int64_t offset);

  private:
    void askAhead();

    std::vector<Range> ranges_;
    std::int64_t budget_;
    Fetch fetch_;
    std::size_t next_ = 0;
    std::int64_t held_ = 0;
    std::map<std::int64_t, std::pair<std::int64_t, std::future<Bytes>>> asked_;
};

}  // namespace velmora
