#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "files/Descriptor.h"
#include "files/Folder.h"
#include "files/SequentialWriter.h"

namespace velmora {

// A file that arrives in order and keeps what arrived when its writer stops half-way, under a name
// of its own in `folder`, so that the next writer continues it from its end. It is put in place
// whole by commit(), or by finish() and then commitFinished(); until then nothing in it is trusted.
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
    // Closes the file whole under its own name, its bytes handed to the disk without waiting for
    // them: commitFinished puts it in place later, together with the files finished meanwhile.
    void finish();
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

// A file finished under one name of a folder and the name it is put in place under.
struct FinishedFile {
    std::string name;
    std::string to;
};

// Flushes each finished file of `folder` and renames it, then makes the folder durable once for
// them all. Files that arrive together are waited for together, once the last has arrived, and no
// writer waits for the disk before it starts on its next file. A file is flushed before its new
// name can reach the disk.
void commitFinished(const Folder& folder, const std::vector<FinishedFile>& files);

}  // namespace velmora
