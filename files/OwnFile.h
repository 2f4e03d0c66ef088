#pragma once

#include <string>

#include "files/Folder.h"

namespace velmora {

// What a launcher's check says when its own file (the lock, the launch log) is not a regular
// file, and when it cannot be opened.
struct OwnFileMessages {
    std::string notRegular;
    std::string cannotOpen;
};

// Whether the file may have names besides its own here. A file written in place is `replaced`:
// with another name it may be a file elsewhere that the bytes written here would reach, so its name
// here is dropped and a new file made in its stead.
enum class OtherNames { allowed, replaced };

// Opens the file `name` of `folder` with `flags`, creating it with octal 0600 when O_CREAT is
// among them and nothing is there, never through a link and never blocking on a pipe. A link or
// an entry of another user there is refused as the primitives refuse it; otherwise the refusals
// are FileCheckFailures with the caller's messages. What is opened must be a regular file of the
// effective user, and the very file inspected when one was there.
Descriptor openOwnFile(const Folder& folder, const std::string& name, int flags,
                       const OwnFileMessages& messages, OtherNames others = OtherNames::allowed);

}  // namespace velmora
