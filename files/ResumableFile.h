#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "files/Descriptor.h"
#include "files/Folder.h"
#include "files/SequentialWriter.h"

namespace velmora {

// A file that arrives in order and keeps what arrived when its writer stops half-way, under a name
// of its own in `folder`, so that the next writer continues it from its end. It is put in place
// whole by commit(); until then nothing in it is trusted.
class ResumableFile {
  public:
    // Opens the entry `name` of `folder`, which must outlive this object, to continue it, or
    // creates it empty with `mode` (the creation mask applies) when nothing is there. A link, a
    // folder or another user's file there is refused as inspect refuses it.
    ResumableFile(const Folder& folder, std::string name, std::uint16_t mode);

    // The bytes it held when it was opened.
    std::int64_t heldBytes() const { return held_; }
    // Hands those bytes to `take` in pieces, from the start.
    void readHeld(const std::function<void(std::span<const std::uint8_t>)>& take) const;
    void write(std::span<const std::uint8_t> data);
    // Flushes and closes the file, renames it to `to` in the same folder and makes that durable.
    void commit(const std::string& to);
    // Removes it durably, so that the next writer starts afresh.
    void discard();

  private:
    const Folder& folder_;
    std::string name_;
    Descriptor file_;
    struct stat seen_ {};
    std::int64_t held_ = 0;
    SequentialWriter writer_;
};

}  // namespace velmora
