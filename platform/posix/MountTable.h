#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Mounts.h"

namespace velmora {

// One line of /proc/self/mountinfo.
struct MountEntry {
    std::uint64_t id = 0;
    std::string mountPoint;
    std::string type;
    bool operator==(const MountEntry&) const = default;
};

// The lines of a mountinfo text that are well formed, in order; octal escapes (\040 and the
// like) in the mount point and the type are decoded.
std::vector<MountEntry> parseMountInfo(std::string_view text);

// The mount that holds an absolute, link-free path: the entry with the given mount id when there
// is one, else the longest mount point containing the path on a "/" boundary, the last such line
// when mounts are stacked.
std::optional<MountFacts> containingMount(const std::vector<MountEntry>& entries,
                                          const std::filesystem::path& path,
                                          std::optional<std::uint64_t> mountId);

// The running system's mount table.
class SystemMounts : public Mounts {
  public:
    std::optional<MountFacts> query(const std::filesystem::path& path) override;
};

}  // namespace velmora
