/*
 * Opens a named file in a held folder by inspecting the entry, opening it, and then checking the
 * descriptor against the inspection. The last step decides, since the entry can change between the
 * first two.
 */
#include "files/OwnFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "files/FileError.h"
#include "files/SafeFiles.h"

namespace velmora {

Descriptor openOwnFile(const Folder& folder, const std::string& name, int flags,
                       const OwnFileMessages& messages, OtherNames others) {
    const Location location = folder.location() / name;
    auto seen = inspectAt(folder, name);
    if (seen && !S_ISREG(seen->st_mode)) {
        throw FileCheckFailure(messages.notRegular, {FileStep::expectedFile, location});
    }
    const bool singleName = others == OtherNames::replaced;
    // Forgetting `seen` skips the identity check below, which a newly made file could not pass.
    if (seen && singleName && seen->st_nlink > 1) {
        unlinkFile(Place(folder, name));
        seen.reset();
    }
    Descriptor file(fileCalls().openat(folder.descriptor(), name.c_str(),
                                       flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    struct stat opened {};
    if (!file.valid() || fileCalls().fstat(file.get(), &opened) != 0) {
        throw FileCheckFailure(messages.cannotOpen, {FileStep::openFile, location, errno});
    }
    // The link count is tested again because a name can be added after the inspection; a count of
    // 0 means the file was removed meanwhile.
    if (!S_ISREG(opened.st_mode) || opened.st_uid != ::geteuid() ||
        (singleName && opened.st_nlink != 1)) {
        throw FileCheckFailure(messages.cannotOpen, {FileStep::unexpectedEntry, location});
    }
    if (seen && (opened.st_dev != seen->st_dev || opened.st_ino != seen->st_ino)) {
        throw FileCheckFailure(messages.cannotOpen, {FileStep::changed, location});
    }
    return file;
}

}  // namespace velmora
