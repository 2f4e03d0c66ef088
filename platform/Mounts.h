#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace velmora {

// The file system that holds a path: its type name and its mount point.
struct MountFacts {
    std::string type;
    std::string mountPoint;
};

class Mounts {
  public:
    virtual ~Mounts() = default;
    // Nothing when the file system cannot be queried for the path (it does not exist, or may
    // not be reached).
    virtual std::optional<MountFacts> query(const std::filesystem::path& path) = 0;
};

}  // namespace velmora
