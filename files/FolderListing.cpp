/*
 * Lists a held folder through a readable descriptor opened for the purpose, failing with the
 * folder's location when opening or reading fails.
 */
#include "files/FolderListing.h"

#include <cerrno>

#include "files/FileError.h"

namespace velmora {

std::vector<std::string> listFolder(const Folder& folder) {
    const Descriptor readable = folder.openReadable();
    if (!readable.valid()) failFile(FileStep::listFolder, folder.location(), errno);
    std::vector<std::string> names;
    if (fileCalls().readFolder(readable.get(), names) != 0) {
        failFile(FileStep::listFolder, folder.location(), errno);
    }
    return names;
}

}  // namespace velmora
