/*
 * Continues a partly written file: the constructor finds or creates it, notes the size already
 * there and opens it for appending. The earlier bytes can be read back, and new ones are added
 * after them. It ends in one of three ways: commit syncs and renames it at once, finish closes it
 * for a later commitFinished, or discard removes it.
 */
#include "files/ResumableFile.h"

#include <fcntl.h>

#include <cerrno>

#include "files/BoundedRead.h"
#include "files/FileError.h"
#include "files/SafeFiles.h"

namespace velmora {

namespace {

constexpr std::size_t readPiece = 1 << 20;

// The file as found, or as just created empty. A file with a second name may be a file outside
// the folder that the bytes written here would reach: its name here is dropped for a new file.
struct stat foundOrCreated(const Folder& folder, const std::string& name, std::uint16_t mode) {
    if (const auto seen = inspectAt(folder, name)) {
        if (!S_ISREG(seen->st_mode)) failFile(FileStep::expectedFile, folder.location() / name);
        if (seen->st_nlink == 1) return *seen;
        unlinkFile(Place(folder, name));
    }
    // O_EXCL makes the call fail if anything has taken the name since it was inspected or dropped.
    const Descriptor created(
        fileCalls().openat(folder.descriptor(), name.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!created.valid()) failFile(FileStep::stageOutput, folder.location() / name, errno);
    struct stat status {};
    if (fileCalls().fstat(created.get(), &status) != 0) {
        failFile(FileStep::stageOutput, folder.location() / name, errno);
    }
    // The descriptor closes here; the constructor opens the name again and relies on this status
    // to recognise the file.
    return status;
}

void renameInFolder(const Folder& folder, const std::string& from, const std::string& to) {
    if (fileCalls().renameat(folder.descriptor(), from.c_str(), folder.descriptor(), to.c_str()) !=
        0) {
        failFile(FileStep::replaceFile, folder.location() / to, errno);
    }
    durability::point(DurablePoint::renamed);
}

}  // namespace

ResumableFile::ResumableFile(const Folder& folder, std::string name, std::uint16_t mode)
    : folder_(folder),
      name_(std::move(name)),
      seen_(foundOrCreated(folder_, name_, mode)),
      held_(seen_.st_size),
      writer_(folder_.location() / name_, seen_.st_size) {
    // O_APPEND puts each write at the end of the file, so a file found with 4096 bytes is
    // continued at offset 4096 without a seek.
    file_ = openInspectedAt(folder_, name_, seen_, O_WRONLY | O_APPEND);
    struct stat opened {};
    if (fileCalls().fstat(file_.get(), &opened) != 0) {
        failFile(FileStep::openFile, folder_.location() / name_, errno);
    }
    // Checked again on the open descriptor, as a second name may have been added since the
    // inspection.
    if (opened.st_nlink != 1) failFile(FileStep::unexpectedEntry, folder_.location() / name_);
}

void ResumableFile::readHeld(const std::function<void(std::span<const std::uint8_t>)>& take) const {
    // file_ is open for writing only, so reading takes its own descriptor. held_ stays at the size
    // first found, which leaves out bytes written since.
    const Descriptor file = openInspectedAt(folder_, name_, seen_);
    readRange(file, 0, held_, readPiece, folder_.location() / name_, take);
}

void ResumableFile::write(std::span<const std::uint8_t> data) {
    writer_.write(file_.get(), data);
}

void ResumableFile::commit(const std::string& to) {
    const Location location = folder_.location() / to;
    // The content is synced before the rename, so that after a crash the final name does not stand
    // for bytes that never reached the disk. The folder is synced last, to make the new name
    // durable.
    if (fileCalls().fsync(file_.get()) != 0) failFile(FileStep::syncFile, location, errno);
    if (file_.close() != 0) failFile(FileStep::closeFile, location, errno);
    renameInFolder(folder_, name_, to);
    syncFolder(folder_);
}

void ResumableFile::finish() {
    writer_.handOver(file_.get());
    if (file_.close() != 0) failFile(FileStep::closeFile, folder_.location() / name_, errno);
}

// One folder sync at the end covers all the renames. The batch is not all or nothing: when a file
// fails, those before it already bear their new names.
void commitFinished(const Folder& folder, const std::vector<FinishedFile>& files) {
    for (const auto& file : files) {
        const auto seen = inspectAt(folder, file.name);
        if (!seen) failFile(FileStep::missingFile, folder.location() / file.name);
        if (!S_ISREG(seen->st_mode))
            failFile(FileStep::expectedFile, folder.location() / file.name);
        const Descriptor opened = openInspectedAt(folder, file.name, *seen);
        // fsync flushes the file's data whichever descriptor wrote it, so a newly opened one will
        // do.
        if (fileCalls().fsync(opened.get()) != 0) {
            failFile(FileStep::syncFile, folder.location() / file.to, errno);
        }
        renameInFolder(folder, file.name, file.to);
    }
    syncFolder(folder);
}

void ResumableFile::discard() {
    file_ = Descriptor();
    unlinkFile(Place(folder_, name_));
}

}  // namespace velmora
