/*
 * Opens a file in a held folder in three steps: it inspects the entry, opens it with the caller's
 * flags, and then checks what the descriptor really refers to. The last step decides, because the
 * entry may change between the first two.
 */
#include "files/OwnFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "files/FileError.h"
#include "files/SafeFiles.h"

namespace velmora {

Descriptor openOwnFile(const Folder& folder, const std::string& name, int flags,
                       const OwnFileMessages& messages) {
    const Location location = folder.location() / name;
    const auto seen = inspectAt(folder, name);
    if (seen && !S_ISREG(seen->st_mode)) {
        throw FileCheckFailure(messages.notRegular, {FileStep::expectedFile, location});
    }
    Descriptor file(fileCalls().openat(folder.descriptor(), name.c_str(),
                                       flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    struct stat opened {};
    if (!file.valid() || fileCalls().fstat(file.get(), &opened) != 0) {
        throw FileCheckFailure(messages.cannotOpen, {FileStep::openFile, location, errno});
    }
    // Needed even when the inspection found nothing: another process may have created the entry
    // since, and there is then no earlier inode to compare with.
    if (!S_ISREG(opened.st_mode) || opened.st_uid != ::geteuid()) {
        throw FileCheckFailure(messages.cannotOpen, {FileStep::unexpectedEntry, location});
    }
    if (seen && (opened.st_dev != seen->st_dev || opened.st_ino != seen->st_ino)) {
        throw FileCheckFailure(messages.cannotOpen, {FileStep::changed, location});
    }
    return file;
}

}  // namespace velmora
