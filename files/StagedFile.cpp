/*
 * Content gathers under a random staging name beside the destination until commit() moves it over
 * in one rename. File errors up to that rename name the destination, not the staging entry, and
 * one flag tells the destructor whether a staging entry is left to remove.
 */
#include "files/StagedFile.h"

#include <fcntl.h>

#include <cerrno>

#include "files/FileError.h"
#include "files/SafeFiles.h"

namespace velmora {

StagedFile::StagedFile(const Folder& folder, std::string name, std::uint16_t mode)
    : folder_(folder),
      name_(std::move(name)),
      location_(folder.location() / name_),
      staging_(stagingName()),
      writer_(location_) {
    // O_EXCL turns a name already taken into a failure; the destructor does not run then, so the
    // other entry stays.
    file_ =
        Descriptor(fileCalls().openat(folder_.descriptor(), staging_.c_str(),
                                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!file_.valid()) failFile(FileStep::stageOutput, location_, errno);
}

StagedFile::~StagedFile() {
    file_ = Descriptor();
    if (!renamed_) fileCalls().unlinkat(folder_.descriptor(), staging_.c_str(), 0);
}

void StagedFile::write(std::span<const std::uint8_t> data) {
    writer_.write(file_.get(), data);
}

void StagedFile::commit() {
    // Flushed before the rename, or a power loss could leave the final name on incomplete content.
    if (fileCalls().fsync(file_.get()) != 0) failFile(FileStep::syncFile, location_, errno);
    if (file_.close() != 0) failFile(FileStep::closeFile, location_, errno);
    if (fileCalls().renameat(folder_.descriptor(), staging_.c_str(), folder_.descriptor(),
                             name_.c_str()) != 0) {
        failFile(FileStep::replaceFile, location_, errno);
    }
    // Set before the folder is synced: if that throws, the staging name is already gone.
    renamed_ = true;
    durability::point(DurablePoint::renamed);
    syncFolder(folder_);
}

}  // namespace velmora
