/*
 * Walks a folder recursively, without entering linked folders, and maps relative paths to
 * contents, so that two snapshots can be compared.
 */
#include "tests/support/FolderContents.h"

#include "tests/support/TempDir.h"

namespace velmora::test {

std::map<std::string, std::string> folderContents(const std::filesystem::path& folder) {
    std::map<std::string, std::string> contents;
    if (!std::filesystem::exists(std::filesystem::symlink_status(folder))) return contents;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string path = entry.path().lexically_relative(folder).generic_string();
        // is_directory follows links, so this test must come first; otherwise a link to a folder
        // would be listed as a folder.
        if (entry.is_symlink()) {
            contents[path] = "-> " + std::filesystem::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            contents[path + "/"] = "";
        } else {
            contents[path] = readFile(entry.path());
        }
    }
    return contents;
}

}  // namespace velmora::test
