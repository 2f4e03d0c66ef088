// The file primitives: no link is followed at the inspected place, nor beneath a held folder on
// the way to it; only owned folders and regular files are accepted; what is opened must be what
// was inspected; reads are bounded and every change is durable before it returns.
#include "files/SafeFiles.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <optional>

#include "files/BoundedRead.h"
#include "files/ResidentMapping.h"
#include "files/Sha256.h"
#include "files/StagedFile.h"

namespace velmora {

namespace {

// A file is hashed in reads of the kernel's readahead window: no larger, so that the readahead of a
// file not in the page cache keeps ahead of the hashing instead of each read waiting for its own.
constexpr std::size_t shaChunk = 131'072;

// A file already in memory is hashed where the page cache holds it: copying it into a buffer first
// would take a third of a warm check's time. Nothing for a small file, one whose start is not in
// memory, or one that lost a page while it was hashed; the caller then reads it whole.
std::optional<std::string> hashInMemory(const Descriptor& file, const Location& location) {
    struct stat status {};
    constexpr auto window = static_cast<std::int64_t>(ResidentMapping::windowBytes);
    if (fileCalls().fstat(file.get(), &status) != 0 || status.st_size < window) return std::nullopt;
    ResidentMapping mapping(file.get(), static_cast<std::size_t>(status.st_size));
    if (!mapping) return std::nullopt;
    Sha256 digest;
    std::int64_t offset = 0;
    while (offset < status.st_size) {
        const auto bytes = mapping.window(static_cast<std::size_t>(offset));
        if (bytes.empty()) break;
        digest.update(bytes);
        if (mapping.lost()) return std::nullopt;
        offset += static_cast<std::int64_t>(bytes.size());
    }
    if (offset == 0) return std::nullopt;
    // What is not in memory, and whatever the file grew by since its size was taken.
    readRange(file, offset, std::numeric_limits<std::int64_t>::max(), shaChunk, location,
              [&](auto piece) { digest.update(piece); });
    return digest.hexDigest();
}

// Links, pipes, sockets and devices fail this test, as does whatever another user owns.
bool acceptable(const struct stat& status) {
    return status.st_uid == ::geteuid() && (S_ISDIR(status.st_mode) || S_ISREG(status.st_mode));
}

}  // namespace

// Formats 16 random bytes as a version 4 UUID behind the staging prefix, so that writers working
// at once do not meet on one name.
std::string stagingName() {
    unsigned char id[16];
    if (RAND_bytes(id, sizeof id) != 1) throw PlatformError("Cannot generate a unique file name.");
    // These two lines set the version and variant bits: 0xAB becomes 0x4B in byte 6, and 0xFF
    // becomes 0xBF in byte 8.
    id[6] = (id[6] & 0x0f) | 0x40;
    id[8] = (id[8] & 0x3f) | 0x80;
    // Holds 32 hexadecimal digits, 4 hyphens and the terminator.
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", id[0],
                  id[1], id[2], id[3], id[4], id[5], id[6], id[7], id[8], id[9], id[10], id[11],
                  id[12], id[13], id[14], id[15]);
    return std::string(stagingPrefix) + text;
}

std::optional<struct stat> inspectAt(const Folder& folder, const std::string& name) {
    struct stat status {};
    if (fileCalls().fstatat(folder.descriptor(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        // Only ENOENT means that nothing is there. Other errors fail, so that an entry that could
        // not be examined is not taken for a free name.
        if (errno == ENOENT) return std::nullopt;
        failFile(FileStep::inspect, folder.location() / name, errno);
    }
    if (!acceptable(status)) failFile(FileStep::unexpectedEntry, folder.location() / name);
    return status;
}

// Opens by name, then checks the descriptor, because the name may have come to mean another file
// since the inspection. Once returned, the descriptor stays with that file whatever happens to the
// name.
Descriptor openInspectedAt(const Folder& folder, const std::string& name, const struct stat& seen,
                           int access) {
    const Location location = folder.location() / name;
    Descriptor file(fileCalls().openat(folder.descriptor(), name.c_str(),
                                       access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0));
    if (!file.valid()) {
        // Under O_NOFOLLOW, ELOOP means that the name is now a link.
        if (errno == ELOOP) failFile(FileStep::unexpectedEntry, location, ELOOP);
        failFile(FileStep::openFile, location, errno);
    }
    struct stat opened {};
    if (fileCalls().fstat(file.get(), &opened) != 0) failFile(FileStep::openFile, location, errno);
    // Tested before the identity, so that a folder or another user's file put there is reported as
    // unexpected and not merely as changed.
    if (!S_ISREG(opened.st_mode) || opened.st_uid != seen.st_uid) {
        failFile(FileStep::unexpectedEntry, location);
    }
    // Inode numbers are unique only within one device, so both are compared.
    if (opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino) {
        failFile(FileStep::changed, location);
    }
    return file;
}

// Syncing a file does not cover the name it has in its folder, so ensureFolder and unlinkFile
// finish with this call.
void syncFolder(const Folder& folder) {
    const Descriptor readable = folder.openReadable();
    if (!readable.valid()) failFile(FileStep::openFolder, folder.location(), errno);
    if (fileCalls().fsync(readable.get()) != 0) {
        failFile(FileStep::syncFolder, folder.location(), errno);
    }
    durability::point(DurablePoint::folderSynced);
}

std::int64_t freeBytes(const Folder& folder) {
    const Descriptor readable = folder.openReadable();
    struct statvfs status {};
    if (!readable.valid() || fileCalls().fstatvfs(readable.get(), &status) != 0) {
        failFile(FileStep::lookAt, folder.location(), errno);
    }
    return static_cast<std::int64_t>(status.f_bavail) * static_cast<std::int64_t>(status.f_frsize);
}

// Turns a folder that could not be held into a failure of the caller's step. The reference points
// into `place` and must not outlive it.
const Folder& heldFolder(const Place& place, FileStep step) {
    if (place.error() != 0) failFile(step, place.location(), place.error());
    return place.folder();
}

std::optional<struct stat> inspect(const Place& place) {
    // A missing folder on the way means that the entry is missing too. An empty answer therefore
    // does not promise a held folder, but a found entry does, which is why readWhole and
    // unlinkFile use place.folder() directly.
    if (place.error() == ENOENT) return std::nullopt;
    // A link on the way is refused as the link itself would be.
    if (place.error() == ELOOP) failFile(FileStep::unexpectedEntry, place.location(), ELOOP);
    return inspectAt(heldFolder(place, FileStep::inspect), place.name());
}

std::optional<struct stat> inspectRegular(const Place& place) {
    auto status = inspect(place);
    if (status && !S_ISREG(status->st_mode)) failFile(FileStep::expectedFile, place.location());
    return status;
}

// Answers false only when nothing is there; a regular file in the folder's place is a failure.
bool isFolder(const Place& place) {
    const auto status = inspect(place);
    if (!status) return false;
    if (!S_ISDIR(status->st_mode)) failFile(FileStep::expectedFolder, place.location());
    return true;
}

void ensureFolder(const Place& place) {
    if (isFolder(place)) return;
    // Creates the last folder only: with its parent missing, isFolder answers false and this fails
    // with ENOENT.
    const Folder& folder = heldFolder(place, FileStep::createFolder);
    // A folder that someone else created since the check makes this fail with EEXIST.
    if (fileCalls().mkdirat(folder.descriptor(), place.name().c_str(), 0700) != 0) {
        failFile(FileStep::createFolder, place.location(), errno);
    }
    durability::point(DurablePoint::folderCreated);
    syncFolder(folder);
}

std::optional<Bytes> readWhole(const Place& place, std::int64_t limit) {
    const auto status = inspectRegular(place);
    if (!status) return std::nullopt;
    // The limit itself is allowed: with a limit of 100, a file of 100 bytes passes and one of 101
    // is refused before it is opened.
    if (status->st_size > limit) failFile(FileStep::exceedsLimit, place.location());
    const Descriptor file = openInspectedAt(place.folder(), place.name(), *status);
    // Up to one byte more than the size seen, so that a file that grew is noticed.
    Bytes data = readAtMost(file, status->st_size, place.location());
    // Catches shrinking as well as growth: of a file seen at 100 bytes, both 90 and 101 bytes read
    // count as changed.
    if (static_cast<std::int64_t>(data.size()) != status->st_size) {
        failFile(FileStep::changed, place.location());
    }
    return data;
}

std::string hashFile(const Place& place) {
    const auto status = inspectRegular(place);
    // No digest can stand for a missing file, so this fails where readWhole would answer nothing.
    if (!status) failFile(FileStep::missingFile, place.location());
    return hashInspected(place, *status);
}

std::string hashInspected(const Place& place, const struct stat& seen) {
    return hashOpened(openInspectedAt(place.folder(), place.name(), seen), place.location());
}

std::string hashOpened(const Descriptor& file, const Location& location) {
    ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    if (auto inMemory = hashInMemory(file, location)) return *std::move(inMemory);
    Sha256 digest;
    readChunks(file, shaChunk, location, [&](auto piece) { digest.update(piece); });
    return digest.hexDigest();
}

void writeAtomically(const Place& place, const Bytes& data, std::uint16_t mode) {
    // A place whose folder is not held fails here, before any data is written.
    StagedFile staged(heldFolder(place, FileStep::stageOutput), place.name(), mode);
    staged.write(data);
    staged.commit();
}

void unlinkFile(const Place& place) {
    // Nothing there counts as done, without a sync; a folder is refused by the inspection.
    if (!inspectRegular(place)) return;
    if (fileCalls().unlinkat(place.folder().descriptor(), place.name().c_str(), 0) != 0) {
        failFile(FileStep::removeFile, place.location(), errno);
    }
    durability::point(DurablePoint::unlinked);
    syncFolder(place.folder());
}

// Syncs the folder that the entry itself is, not the one holding it. `error` carries either the
// place's own failure or that of tryOpen to the same report.
void syncFolder(const Place& place) {
    int error = place.error();
    std::optional<Folder> folder;
    if (error == 0) folder = Folder::tryOpen(place.folder(), place.name(), error);
    if (!folder) failFile(FileStep::openFolder, place.location(), error);
    syncFolder(*folder);
}

}  // namespace velmora
