#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "files/FileError.h"
#include "files/Place.h"

namespace velmora {

// The file primitives. No link is followed at the inspected place, nor on the way to it beneath
// a held folder; only folders and regular files of the effective user are accepted; what is
// opened must be what was inspected; reads are bounded and every change is durable before it
// returns. Failures and refusals are the file errors of their step.

// The entry `name` of `folder` as lstat reports it, absent when nothing is there; refuses a link,
// an entry of another user and anything that is neither a folder nor a regular file.
std::optional<struct stat> inspectAt(const Folder& folder, const std::string& name);

// Opens the regular file that `seen` describes, for reading (O_RDONLY, which is 0) unless `access`
// says otherwise, such as O_WRONLY | O_APPEND. Non-blocking, so that a pipe swapped in after the
// inspection cannot hold the open; then the descriptor must be that very file, of the same owner.
Descriptor openInspectedAt(const Folder& folder, const std::string& name, const struct stat& seen,
                           int access = 0);

// Makes the entries of a folder durable.
void syncFolder(const Folder& folder);

// The bytes that an ordinary user may still write to the file system holding `folder`.
std::int64_t freeBytes(const Folder& folder);

// The name under which a new file is written before it is put in place: this prefix, which no
// update path may begin with, and an upper-case version 4 UUID.
inline constexpr std::string_view stagingPrefix = ".orn-update-";
std::string stagingName();

// The same on one entry whose folder may not be held: a missing folder on the way means nothing
// is there, a link on the way is refused as the link itself would be, and anything else there is
// a failure to inspect.
std::optional<struct stat> inspect(const Place& place);
// As inspect, and refuses a folder.
std::optional<struct stat> inspectRegular(const Place& place);
// Whether a folder is there; refuses anything else.
bool isFolder(const Place& place);
// Makes sure a folder is there, creating the last component (octal 0700) durably if need be.
void ensureFolder(const Place& place);
// The whole content of a regular file of at most `limit` bytes; absent when nothing is there.
std::optional<Bytes> readWhole(const Place& place, std::int64_t limit);
// The SHA-256 of a regular file's content, streamed.
std::string hashFile(const Place& place);
// The same of the regular file that `seen` describes, read through a descriptor opened on it.
std::string hashInspected(const Place& place, const struct stat& seen);
// The same of an open file, from where it stands to its end; failures name `location`.
std::string hashOpened(const Descriptor& file, const Location& location);
// Replaces the entry with a new file of `data`, created with `mode` (the creation mask applies).
void writeAtomically(const Place& place, const Bytes& data, std::uint16_t mode);
// Removes a regular file durably; nothing when nothing is there.
void unlinkFile(const Place& place);
// Makes the entries of the folder at `place` durable; it must be a folder and no link.
void syncFolder(const Place& place);

// The folder that holds `place`; fails with `step` when it is not held.
const Folder& heldFolder(const Place& place, FileStep step);

}  // namespace velmora
