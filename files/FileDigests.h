#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "files/Place.h"
#include "files/Types.h"

namespace velmora {

// The SHA-256 of files that were read in full, by the state of the file each was read from: its
// device and inode, size, bits, owner, and the times of its last content change and of its last
// change of any kind. One launch then reads each unchanged file once, however often it proves it.
//
// A time stamp proves a file unchanged only if no later write can get the same stamp, so a digest
// is kept only for a file whose stamps were `settled` older than the start of its read, and which
// kept its state from before the first byte to after the last. Any write since gives it a later
// content time, and anything else a later change time. What this cannot see: a write through a
// shared memory mapping onto a page that was already dirty moves no stamp at all, and a clock set
// back past the stamps; the installation is locked while the launcher hashes it, and no game of
// it is running.
class FileDigests {
  public:
    // The coarsest stamps of a file system the game may be on: FAT's two seconds.
    static constexpr std::int64_t settled = 2'000'000'000;

    // The digest of the regular file that `seen` describes at `place`: the one kept for that
    // state, or else read through a descriptor opened on the file, and kept when it may be.
    std::string of(const Place& place, const struct stat& seen);
    // The same for the regular file at `place`; fails as hashFile does when nothing is there.
    std::string of(const Place& place);
    // A link, a rename or new bits of our own change a file's change time, not its content: the
    // digest kept for `before` is kept for `after` too, when `after` is that file with the same
    // size, owner and content time. Nothing when no digest is kept for `before`.
    void carry(const FileStatus& before, const FileStatus& after);

  private:
    std::mutex lock_;
    std::map<FileStatus, std::string> known_;
};

}  // namespace velmora
