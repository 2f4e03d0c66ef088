/*
 * Maps a stored file's name back to the digest of the content it serves. A bare digest answers for
 * itself; otherwise a known suffix is cut off and the rest must be a digest.
 */
#include "tools/publish/StoredNames.h"

#include "updater/ChunkIndex.h"
#include "updater/CompressedCopy.h"
#include "updater/FinerChunks.h"

namespace velmora::publish {

// Uppercase hex does not count.
bool isContentName(const std::string& name) {
    return name.size() == 64 && name.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::optional<std::string> storedContentOf(const std::string& name) {
    if (isContentName(name)) return name;
    for (const std::string& suffix :
         {ChunkIndex::fileName(""), FinerIndex::fileName(""), CompressedCopy::fileName("")}) {
        if (name.ends_with(suffix) && isContentName(name.substr(0, name.size() - suffix.size()))) {
            return name.substr(0, name.size() - suffix.size());
        }
    }
    return std::nullopt;
}

}  // namespace velmora::publish
