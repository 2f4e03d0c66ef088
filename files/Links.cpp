/*
 * Gives an inspected regular file a second name by hard link, or copies its bytes where no link
 * can be made. A link is first made under a staging name, checked against the inspection, and only
 * then renamed over the target; a copy goes through StagedFile. InspectedFile keeps the place
 * together with what was seen there, so each later step is held to the same device and inode. The
 * free functions inspect once and then use the same helpers.
 */
#include "files/Links.h"

#include <fcntl.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "files/BoundedRead.h"
#include "files/FileDigests.h"
#include "files/SafeFiles.h"
#include "files/StagedFile.h"

namespace velmora {

namespace {

constexpr std::size_t copyChunk = 1'048'576;

// Errors that say this file system, or this file, takes no further link: copying still works.
bool linksImpossible(int error) {
    // Any other error fails the call instead of falling back to a copy. POSIX lets the last two
    // codes differ, though on Linux they are equal.
    return error == EXDEV || error == EPERM || error == EMLINK || error == EOPNOTSUPP ||
           error == ENOTSUP;
}

void copyInto(const Place& source, const struct stat& seen, const Place& to, std::uint16_t mode) {
    // The source is opened before anything is staged, and commit comes only after the last piece,
    // so a source that changed or cannot be read fails before the commit.
    const Descriptor file = openInspectedAt(source.folder(), source.name(), seen);
    StagedFile staged(heldFolder(to, FileStep::stageOutput), to.name(), mode);
    readChunks(file, copyChunk, source.location(), [&](auto piece) { staged.write(piece); });
    staged.commit();
}

// The staged link must be the file inspected; with `mode`, its bits are set on it and made
// durable. Bits that are already right are no change: they are as durable as the file itself.
void checkStagedLink(const Folder& at, const std::string& name, const Location& location,
                     const struct stat& seen, std::optional<std::uint16_t> mode) {
    // The source's name may have been swapped between inspection and linking, so the staged name
    // could be a symbolic link or a pipe: the flags keep the open from following one or waiting on
    // the other.
    Descriptor linked(fileCalls().openat(at.descriptor(), name.c_str(),
                                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0));
    struct stat status {};
    int error = 0;
    if (!linked.valid() || fileCalls().fstat(linked.get(), &status) != 0) error = errno;
    if (error != 0 || status.st_dev != seen.st_dev || status.st_ino != seen.st_ino) {
        failFile(FileStep::changed, location, error);
    }
    // A mode of 0666 under a mask of 022 gives 0644. The comparison below covers 07777, so a file
    // with 04644 does not count as right and loses its set-user-ID bit.
    const mode_t wanted = mode ? *mode & 0777 & ~creationMask() : 0;
    if (!mode || (status.st_mode & 07777) == wanted) return;
    // Mode bits belong to the file and not to a name, so this changes them for the source's name
    // too.
    if (fileCalls().fchmod(linked.get(), wanted) != 0) {
        failFile(FileStep::setMode, location, errno);
    }
    if (fileCalls().fsync(linked.get()) != 0) failFile(FileStep::syncFile, location, errno);
}

bool linkOrCopyInspected(const Place& from, const struct stat& seen, const Place& to,
                         std::optional<std::uint16_t> mode, NameSync sync) {
    const Folder& at = heldFolder(to, FileStep::stageOutput);

    const std::string staged = stagingName();
    // linkat fails when its new name is taken, whereas renameat replaces the target in one step;
    // hence the staging name. With flags 0 a symbolic link is itself linked, not followed, and the
    // check below then refuses it.
    if (fileCalls().linkat(from.folder().descriptor(), from.name().c_str(), at.descriptor(),
                           staged.c_str(), 0) != 0) {
        if (!linksImpossible(errno)) failFile(FileStep::stageOutput, to.location(), errno);
        // `sync` has no bearing on this path.
        copyInto(from, seen, to, mode.value_or(0600));
        return false;
    }
    // Drops the staging name when the check or the rename fails, as failFile leaves by an
    // exception.
    struct RemoveStaged {
        const Folder& at;
        const std::string& name;
        bool renamed = false;
        ~RemoveStaged() {
            if (!renamed) fileCalls().unlinkat(at.descriptor(), name.c_str(), 0);
        }
    } cleanup{at, staged};
    checkStagedLink(at, staged, to.location(), seen, mode);
    if (fileCalls().renameat(at.descriptor(), staged.c_str(), at.descriptor(), to.name().c_str()) !=
        0) {
        // errno is read as an argument, before unwinding runs unlinkat, which could overwrite it.
        failFile(FileStep::replaceFile, to.location(), errno);
    }
    cleanup.renamed = true;
    durability::point(DurablePoint::renamed);
    if (sync == NameSync::now) syncFolder(at);
    return true;
}

}  // namespace

// Read once and kept for the life of the process, so a later umask call is not noticed here.
mode_t creationMask() {
    // Read from the kernel's own account: setting the mask to learn it would race other threads.
    static const mode_t mask = [] {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);) {
            // The value is octal text after a tab, which stoul skips: "0022" gives 022, or 18 in
            // decimal.
            if (line.starts_with("Umask:"))
                return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
        }
        return static_cast<mode_t>(022);
    }();
    return mask;
}

std::optional<InspectedFile> InspectedFile::at(Place place) {
    const auto seen = inspectRegular(place);
    if (!seen) return std::nullopt;
    return InspectedFile(std::move(place), *seen);
}

std::string InspectedFile::sha256() const {
    return hashInspected(place_, seen_);
}

std::string InspectedFile::sha256(FileDigests& digests) const {
    return digests.of(place_, seen_);
}

Descriptor InspectedFile::open() const {
    return openInspectedAt(place_.folder(), place_.name(), seen_);
}

bool InspectedFile::linkOrCopyTo(const Place& to, std::optional<std::uint16_t> mode,
                                 NameSync sync) const {
    return linkOrCopyInspected(place_, seen_, to, mode, sync);
}

void InspectedFile::copyTo(const Place& to, std::uint16_t mode) const {
    copyInto(place_, seen_, to, mode);
}

void copyFile(const Place& from, const Place& to, std::uint16_t mode) {
    const auto seen = inspectRegular(from);
    if (!seen) failFile(FileStep::missingFile, from.location());
    copyInto(from, *seen, to, mode);
}

bool linkOrCopy(const Place& from, const Place& to, std::optional<std::uint16_t> mode,
                NameSync sync) {
    const auto seen = inspectRegular(from);
    if (!seen) failFile(FileStep::missingFile, from.location());
    return linkOrCopyInspected(from, *seen, to, mode, sync);
}

}  // namespace velmora
