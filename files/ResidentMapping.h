#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace velmora {

// A read-only view of an open file, read window by window where the page cache holds its pages
// already, instead of copying them into a buffer first.
//
// The file may still shrink under the view, or the system reclaim a page and fail to read it
// again: touching such a page would end the process with SIGBUS. Inside a view, the signal instead
// puts zeros in the place of the rest of the view and `lost` says so, and the caller reads the
// file again the ordinary way, which reports what really happened.
class ResidentMapping {
  public:
    // Windows of this size: large enough that filling one costs little beside hashing it, small
    // enough that one per check stays a small part of the launcher's memory.
    static constexpr std::size_t windowBytes = 2u << 20;

    // A view of the file's first `length` bytes; empty (false) when it cannot be made.
    ResidentMapping(int file, std::size_t length);
    ~ResidentMapping();
    ResidentMapping(const ResidentMapping&) = delete;
    ResidentMapping& operator=(const ResidentMapping&) = delete;

    explicit operator bool() const { return start_ != nullptr; }
    // The window's bytes, or nothing when any of its pages is not in memory: nothing is read from
    // the disk. What the previous window held is given back first, so that the view holds one
    // window's pages at a time.
    std::span<const std::uint8_t> window(std::size_t offset);
    // Whether a page went away while the view was read; its bytes are then not the file's.
    bool lost() const;

  private:
    std::uint8_t* start_ = nullptr;
    std::size_t length_ = 0;
    std::span<std::uint8_t> filled_;
};

}  // namespace velmora
