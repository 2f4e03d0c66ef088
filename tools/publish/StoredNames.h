#pragma once

#include <optional>
#include <string>

namespace velmora::publish {

// The content that a name under files/ belongs to: its own digest, or the digest of the file whose
// chunk index, finer index or compressed copy it is; nothing for any other name.
std::optional<std::string> storedContentOf(const std::string& name);

// Whether a name under files/ is a content's own file, named by its digest.
bool isContentName(const std::string& name);

}  // namespace velmora::publish
