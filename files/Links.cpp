#include "files/Links.h"

#include <fcntl.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "files/Inspection.h"
#include "files/Sha256.h"
#include "files/StagedFile.h"

namespace velmora {

namespace {

using Invalid = ProductionGameUpdater::Invalid;

constexpr std::size_t readChunk = 1'048'576;

// Errors that say this file system, or this file, takes no further link: copying still works.
bool linksImpossible(int error) {
    return error == EXDEV || error == EPERM || error == EMLINK || error == EOPNOTSUPP ||
           error == ENOTSUP;
}

// Reads a file just opened, from its start, piece by piece.
template <typename Take>
void readThrough(const Descriptor& file, const Location& location, Take&& take) {
    ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    std::vector<std::uint8_t> chunk(readChunk);
    for (;;) {
        const ssize_t got = fileCalls().read(file.get(), chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw FileError("read", location, errno);
        if (got == 0) break;
        take(std::span<const std::uint8_t>(chunk.data(), static_cast<std::size_t>(got)));
    }
}

void copyInto(const Place& source, const struct stat& seen, const Location& to,
              std::uint16_t mode) {
    const Descriptor file = openInspected(source, seen);
    StagedFile staged(to, mode);
    readThrough(file, source.location(),
                [&](std::span<const std::uint8_t> piece) { staged.write(piece); });
    staged.commit();
}

// The staged link must be the file inspected, and its bits are set and made durable on it.
void settle(const Place& at, const std::string& name, const struct stat& seen,
            std::optional<std::uint16_t> mode) {
    Descriptor linked(fileCalls().openat(at.folder(), name.c_str(),
                                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0));
    struct stat status {};
    if (!linked.valid() || fileCalls().fstat(linked.get(), &status) != 0 ||
        status.st_dev != seen.st_dev || status.st_ino != seen.st_ino) {
        throw Invalid("Update state changed while reading.");
    }
    if (!mode) return;
    if (fileCalls().fchmod(linked.get(), *mode & 0777 & ~creationMask()) != 0 ||
        fileCalls().fsync(linked.get()) != 0) {
        throw FileError("saved", at.location(), errno);
    }
}

}  // namespace

mode_t creationMask() {
    // Read from the kernel's own account: setting the mask to learn it would race other threads.
    static const mode_t mask = [] {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("Umask:"))
                return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
        }
        return static_cast<mode_t>(022);
    }();
    return mask;
}

std::optional<InspectedFile> InspectedFile::at(const Location& location) {
    Place place(location);
    const auto seen = inspectRegular(place);
    if (!seen) return std::nullopt;
    return InspectedFile(std::move(place), *seen);
}

FileStatus InspectedFile::status() const {
    return fileStatus(seen_);
}

std::string InspectedFile::sha256() const {
    Sha256 digest;
    readThrough(openInspected(place_, seen_), place_.location(),
                [&](std::span<const std::uint8_t> piece) { digest.update(piece); });
    return digest.hexDigest();
}

void InspectedFile::copyTo(const Location& to, std::uint16_t mode) const {
    copyInto(place_, seen_, to, mode);
}

void copyFile(const Location& from, const Location& to, std::uint16_t mode) {
    const auto source = InspectedFile::at(from);
    if (!source) throw Invalid("Installation file is missing.");
    source->copyTo(to, mode);
}

bool linkOrCopy(const Location& from, const Location& to, std::optional<std::uint16_t> mode) {
    const auto source = InspectedFile::at(from);
    if (!source) throw Invalid("Installation file is missing.");
    return source->linkOrCopyTo(to, mode);
}

bool InspectedFile::linkOrCopyTo(const Location& to, std::optional<std::uint16_t> mode) const {
    const Place at(to);
    if (at.error() != 0) throw Invalid("Cannot stage update output.");

    const std::string staged = stagingName();
    if (fileCalls().linkat(place_.folder(), place_.name(), at.folder(), staged.c_str(), 0) != 0) {
        if (!linksImpossible(errno)) throw Invalid("Cannot stage update output.");
        copyTo(to, mode.value_or(0600));
        return false;
    }
    struct RemoveStaged {
        const Place& at;
        const std::string& name;
        bool renamed = false;
        ~RemoveStaged() {
            if (!renamed) fileCalls().unlinkat(at.folder(), name.c_str(), 0);
        }
    } cleanup{at, staged};
    settle(at, staged, seen_, mode);
    if (fileCalls().renameat(at.folder(), staged.c_str(), at.folder(), at.name()) != 0) {
        throw Invalid("Cannot replace update file.");
    }
    cleanup.renamed = true;
    durability::point("rename");
    syncFolder(at.folder());
    return true;
}

}  // namespace velmora
