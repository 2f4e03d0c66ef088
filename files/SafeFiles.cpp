// The file primitives: no link is followed at the inspected place, nor beneath a root on the way to
// it; only owned folders and regular files are accepted; what is opened must be what was inspected;
// reads are bounded and every change is durable before it returns.
#include <fcntl.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "files/Inspection.h"
#include "files/Links.h"
#include "files/StagedFile.h"
#include "updater/ProductionGameUpdater.h"

namespace velmora {

namespace {

using Invalid = ProductionGameUpdater::Invalid;

constexpr const char* unexpectedEntry = "Unexpected installation path ownership or type.";

ssize_t readRetrying(int fd, void* buffer, std::size_t size) {
    for (;;) {
        ssize_t got = fileCalls().read(fd, buffer, size);
        if (got >= 0 || errno != EINTR) return got;
    }
}

bool acceptable(const struct stat& status) {
    return status.st_uid == ::geteuid() && (S_ISDIR(status.st_mode) || S_ISREG(status.st_mode));
}

}  // namespace

std::string stagingName() {
    unsigned char id[16];
    if (RAND_bytes(id, sizeof id) != 1) throw PlatformError("Cannot generate a unique file name.");
    id[6] = (id[6] & 0x0f) | 0x40;
    id[8] = (id[8] & 0x3f) | 0x80;
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", id[0],
                  id[1], id[2], id[3], id[4], id[5], id[6], id[7], id[8], id[9], id[10], id[11],
                  id[12], id[13], id[14], id[15]);
    return std::string(ProductionGameUpdater::stagingPrefix) + text;
}

std::optional<struct stat> inspect(const Place& place) {
    if (place.error() == ENOENT) return std::nullopt;
    // A link on the way is refused as the link itself would be.
    if (place.error() == ELOOP) throw Invalid(unexpectedEntry);
    if (place.error() != 0) throw Invalid("Cannot inspect installation file.");
    struct stat status {};
    if (fileCalls().fstatat(place.folder(), place.name(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return std::nullopt;
        throw Invalid("Cannot inspect installation file.");
    }
    if (!acceptable(status)) throw Invalid(unexpectedEntry);
    return status;
}

std::optional<struct stat> inspectRegular(const Place& place) {
    auto status = inspect(place);
    if (status && !S_ISREG(status->st_mode)) throw Invalid("Expected an installation file.");
    return status;
}

Descriptor openInspected(const Place& place, const struct stat& seen) {
    Descriptor file(fileCalls().openat(place.folder(), place.name(),
                                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0));
    if (!file.valid()) {
        if (errno == ELOOP) throw Invalid(unexpectedEntry);
        throw FileError("opened", place.location(), errno);
    }
    struct stat opened {};
    if (fileCalls().fstat(file.get(), &opened) != 0)
        throw FileError("opened", place.location(), errno);
    if (!acceptable(opened) || !S_ISREG(opened.st_mode)) throw Invalid(unexpectedEntry);
    if (opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino) {
        throw Invalid("Update state changed while reading.");
    }
    return file;
}

void syncFolder(int folder) {
    Descriptor readable = reopenFolder(folder);
    if (!readable.valid()) throw Invalid("Cannot open update directory.");
    if (fileCalls().fsync(readable.get()) != 0) throw Invalid("Cannot persist update directory.");
    durability::point("fsync-directory");
}

FileStatus fileStatus(const struct stat& status) {
    return FileStatus{status.st_mode,
                      status.st_uid,
                      static_cast<std::int64_t>(status.st_size),
                      status.st_dev,
                      status.st_ino,
                      std::int64_t{status.st_mtim.tv_sec} * 1'000'000'000 + status.st_mtim.tv_nsec,
                      std::int64_t{status.st_ctim.tv_sec} * 1'000'000'000 + status.st_ctim.tv_nsec};
}

std::optional<FileStatus> ProductionGameUpdater::plain(const Location& location) {
    const auto status = inspect(Place(location));
    if (!status) return std::nullopt;
    return fileStatus(*status);
}

std::optional<FileStatus> ProductionGameUpdater::regular(const Location& location) {
    auto status = plain(location);
    if (status && !status->isRegular()) throw Invalid("Expected an installation file.");
    return status;
}

bool ProductionGameUpdater::directory(const Location& location, bool create) {
    const Place place(location);
    if (auto status = inspect(place)) {
        if (!S_ISDIR(status->st_mode)) throw Invalid("Expected an installation directory.");
        return true;
    }
    if (!create) return false;
    if (place.error() != 0 || fileCalls().mkdirat(place.folder(), place.name(), 0700) != 0) {
        throw Invalid("Cannot create update directory.");
    }
    durability::point("mkdir");
    syncFolder(place.folder());
    return true;
}

Location ProductionGameUpdater::target(std::string_view path, bool createParents) const {
    if (!safe(path)) throw Invalid("Unsafe update path.");
    Location location = game_;
    std::size_t start = 0;
    for (std::size_t slash; (slash = path.find('/', start)) != std::string_view::npos;
         start = slash + 1) {
        location /= std::string(path.substr(start, slash - start));
        directory(location, createParents);
    }
    return location / std::string(path.substr(start));
}

std::optional<Bytes> ProductionGameUpdater::read(const Location& location, std::int64_t limit) {
    const Place place(location);
    const auto status = inspectRegular(place);
    if (!status) return std::nullopt;
    if (status->st_size > limit) throw Invalid("Update state exceeds its size limit.");
    const Descriptor file = openInspected(place, *status);
    // One byte more than the size seen is enough to notice a file that grew.
    Bytes data(static_cast<std::size_t>(status->st_size) + 1);
    std::size_t got = 0;
    while (got < data.size()) {
        ssize_t chunk = readRetrying(file.get(), data.data() + got, data.size() - got);
        if (chunk < 0) throw FileError("read", location, errno);
        if (chunk == 0) break;
        got += static_cast<std::size_t>(chunk);
    }
    if (static_cast<std::int64_t>(got) != status->st_size) {
        throw Invalid("Update state changed while reading.");
    }
    data.resize(got);
    return data;
}

void ProductionGameUpdater::atomic(const Bytes& data, const Location& at, std::uint16_t mode) {
    StagedFile staged(at, mode);
    staged.write(data);
    staged.commit();
}

void ProductionGameUpdater::removeFile(const Location& location) {
    const Place place(location);
    if (!inspectRegular(place)) return;
    if (fileCalls().unlinkat(place.folder(), place.name(), 0) != 0) {
        throw Invalid("Cannot remove an update file.");
    }
    durability::point("unlink");
    syncFolder(place.folder());
}

void ProductionGameUpdater::syncDirectory(const Location& folder) {
    const Place place(folder);
    Descriptor directory(place.error() != 0
                             ? -1
                             : fileCalls().openat(place.folder(), place.name(),
                                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC,
                                                  0));
    if (!directory.valid()) throw Invalid("Cannot open update directory.");
    if (fileCalls().fsync(directory.get()) != 0) throw Invalid("Cannot persist update directory.");
    durability::point("fsync-directory");
}

std::string ProductionGameUpdater::fileSHA(const Location& location) {
    const auto file = InspectedFile::at(location);
    if (!file) throw Invalid("Installation file is missing.");
    return file->sha256();
}

}  // namespace velmora
