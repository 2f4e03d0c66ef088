#include "updater/RangesAhead.h"

namespace velmora {

RangesAhead::RangesAhead(std::vector<Range> ranges, std::int64_t budget, Fetch fetch)
    : ranges_(std::move(ranges)), budget_(budget), fetch_(std::move(fetch)) {
    askAhead();
}

RangesAhead::~RangesAhead() {
    for (auto& [offset, range] : asked_) {
        try {
            range.second.get();
        } catch (...) {
        }
    }
}

void RangesAhead::askAhead() {
    while (next_ < ranges_.size()) {
        const Range range = ranges_[next_];
        // One too large for the budget is streamed in its turn; those after it wait for it.
        if (range.length > budget_ || held_ + range.length > budget_) return;
        held_ += range.length;
        asked_.emplace(range.offset,
                       std::pair(range.length, std::async(std::launch::async, fetch_, range.offset,
                                                          range.length)));
        ++next_;
    }
}

std::optional<Bytes> RangesAhead::take(std::int64_t offset) {
    const auto found = asked_.find(offset);
    if (found == asked_.end()) {
        // Streamed: the ranges after it may be asked for now.
        if (next_ < ranges_.size() && ranges_[next_].offset == offset) ++next_;
        askAhead();
        return std::nullopt;
    }
    auto [length, bytes] = std::move(found->second);
    asked_.erase(found);
    held_ -= length;
    askAhead();
    return bytes.get();
}

}  // namespace velmora
