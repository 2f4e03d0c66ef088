#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace velmora::test {

// Everything below a folder by relative path: a folder as "path/" with no content, a file with
// its content, a link with "-> target". Empty when the folder does not exist. Two calls compare
// equal when nothing below the folder was added, removed or changed in between.
std::map<std::string, std::string> folderContents(const std::filesystem::path& folder);

}  // namespace velmora::test
