#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

#include "files/Place.h"

namespace velmora {

// Gives the regular file at `from` the durable second name `to`, replacing what is there, without
// copying a byte. Where the file system cannot link (another file system, links refused), the
// bytes are copied into a new file instead. With `mode`, the file ends with those bits under the
// creation mask, exactly as a file written with them; without, a copy gets octal 0600 and a link
// keeps the file's bits. Answers whether a link was made. The messages are the atomic write's.
bool linkOrCopy(const Place& from, const Place& to, std::optional<std::uint16_t> mode = {});

// Copies the regular file at `from` into a new file at `to`, created with `mode`, durably.
void copyFile(const Place& from, const Place& to, std::uint16_t mode);

// The process's file-creation mask, read without changing it.
mode_t creationMask();

}  // namespace velmora
