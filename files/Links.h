#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "files/Descriptor.h"
#include "files/Place.h"

namespace velmora {

class FileDigests;

// Whether a second name is durable once the call returns (`now`), or once the caller syncs its
// folder (`byCaller`): a caller that names many files in one folder syncs it once, before
// anything relies on the names.
enum class NameSync { now, byCaller };

// A regular file as one inspection found it. What is learnt of it afterwards and what is done with
// it reach that very file, or fail as a changed file: its digest is taken through a descriptor
// opened on it, and the second name it is given is checked to be it.
class InspectedFile {
  public:
    // Nothing when nothing is at `place`; what no primitive accepts is refused as inspect refuses.
    static std::optional<InspectedFile> at(Place place);

    FileStatus status() const { return fileStatus(seen_); }
    const struct stat& seen() const { return seen_; }
    const Place& place() const { return place_; }
    const Location& location() const { return place_.location(); }
    // The SHA-256 of its content, read through a descriptor opened on this file.
    std::string sha256() const;
    // The same, unless `digests` holds it for this file as it was inspected.
    std::string sha256(FileDigests& digests) const;
    // A descriptor open for reading on this very file.
    Descriptor open() const;
    // As linkOrCopy below, for this file.
    bool linkOrCopyTo(const Place& to, std::optional<std::uint16_t> mode = {},
                      NameSync sync = NameSync::now) const;
    // As copyFile below, for this file.
    void copyTo(const Place& to, std::uint16_t mode) const;

  private:
    InspectedFile(Place place, const struct stat& seen) : place_(std::move(place)), seen_(seen) {}

    Place place_;
    struct stat seen_;
};

// Gives the regular file at `from` the durable second name `to`, replacing what is there, without
// copying a byte. Where the file system cannot link (another file system, links refused), the
// bytes are copied into a new file instead. With `mode`, the file ends with those bits under the
// creation mask, exactly as a file written with them; without, a copy gets octal 0600 and a link
// keeps the file's bits. Answers whether a link was made. The messages are the atomic write's.
// A copy is always durable at once.
bool linkOrCopy(const Place& from, const Place& to, std::optional<std::uint16_t> mode = {},
                NameSync sync = NameSync::now);

// Copies the regular file at `from` into a new file at `to`, created with `mode`, durably.
void copyFile(const Place& from, const Place& to, std::uint16_t mode);

// The process's file-creation mask, read without changing it.
mode_t creationMask();

}  // namespace velmora
