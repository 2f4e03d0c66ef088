#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <compare>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

using Bytes = std::vector<std::uint8_t>;
Bytes toBytes(std::string_view text);
std::string_view asText(const Bytes& bytes);

using Location = std::filesystem::path;

// Game path -> expected SHA-256 in lowercase hex: what a release holds.
using Pins = std::map<std::string, std::string>;

// A directory entry as lstat reports it: the link itself, never its target.
struct FileStatus {
    mode_t mode = 0;
    uid_t owner = 0;
    std::int64_t size = 0;
    // Which file it is, when its content last changed, and when anything of it last changed, which
    // no program can set back, in nanoseconds.
    dev_t device = 0;
    ino_t inode = 0;
    std::int64_t modified = 0;
    std::int64_t changed = 0;
    // How many names the file has.
    std::int64_t links = 0;

    auto operator<=>(const FileStatus&) const = default;
    bool isDirectory() const { return S_ISDIR(mode); }
    bool isRegular() const { return S_ISREG(mode); }
    mode_t permissions() const { return mode & 0777; }
};

FileStatus fileStatus(const struct stat& status);

}  // namespace velmora
