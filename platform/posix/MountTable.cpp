/*
 * Reads the kernel's mount table as text and picks the entry that holds a path.
 * SystemMounts::query gathers what the system knows, the table and the path's mount id, while
 * parsing and choosing work on those values alone. A line that fails a check is dropped and the
 * others still count.
 */
#include "platform/posix/MountTable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <fstream>
#include <sstream>

namespace velmora {

namespace {

bool isOctal(char c) {
    return c >= '0' && c <= '7';
}

// The kernel writes space, tab, line feed and backslash as a backslash and three octal digits.
std::string unescape(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        // A backslash without three octal digits after it is copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) &&
            isOctal(field[i + 2]) && isOctal(field[i + 3])) {
            int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
            // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a space. "\777" would give 511, which fits no
            // byte, so its backslash and digits are kept as text.
            if (value < 256) {
                out.push_back(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

std::vector<std::string_view> fieldsOf(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (start < line.size()) {
        std::size_t end = line.find(' ', start);
        if (end == std::string_view::npos) end = line.size();
        // The fields are views into the line, so they are valid only while the table's text lives.
        if (end > start) fields.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return fields;
}

std::optional<std::uint64_t> decimal(std::string_view text) {
    // Nineteen digits cannot overflow: 9999999999999999999 is below 2^64, about 1.8e19. Longer
    // text is refused before any arithmetic.
    if (text.empty() || text.size() > 19) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

std::optional<MountEntry> parseLine(std::string_view line) {
    // id parent major:minor root mount-point options [optional...] - type source super-options
    auto fields = fieldsOf(line);
    if (fields.size() < 7) return std::nullopt;
    auto id = decimal(fields[0]);
    if (!id) return std::nullopt;
    // The number of optional fields varies and may be zero, so the type is found by the lone "-",
    // at index 6 at the earliest. The bound i + 1 makes sure a field follows it.
    for (std::size_t i = 6; i + 1 < fields.size(); ++i) {
        if (fields[i] == "-") return MountEntry{*id, unescape(fields[4]), unescape(fields[i + 1])};
    }
    return std::nullopt;
}

bool contains(std::string_view mountPoint, std::string_view path) {
    // Only absolute mount points hold anything, whatever a damaged table line says.
    if (!mountPoint.starts_with('/') || !path.starts_with('/')) return false;
    // The root needs its own case: for "/home" the boundary test below would look at index 1, find
    // 'h' and refuse.
    if (mountPoint == "/") return true;
    // "/mnt/a" holds "/mnt/a" and "/mnt/a/b" but not "/mnt/ab", where index 6 is 'b'.
    return path.starts_with(mountPoint) &&
           (path.size() == mountPoint.size() || path[mountPoint.size()] == '/');
}

std::optional<std::uint64_t> mountIdOf(const std::filesystem::path& path) {
    struct statx status {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_MNT_ID, &status) != 0) return std::nullopt;
    // A kernel that does not report mount ids still lets statx succeed; only the mask tells that
    // the id was filled in.
    if (!(status.stx_mask & STATX_MNT_ID)) return std::nullopt;
    return status.stx_mnt_id;
}

}  // namespace

std::vector<MountEntry> parseMountInfo(std::string_view text) {
    std::vector<MountEntry> entries;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        if (auto entry = parseLine(text.substr(start, end - start))) entries.push_back(*entry);
        start = end + 1;
    }
    return entries;
}

std::optional<MountFacts> containingMount(const std::vector<MountEntry>& entries,
                                          const std::filesystem::path& path,
                                          std::optional<std::uint64_t> mountId) {
    // An id that is not in the table falls through to the comparison of paths.
    if (mountId) {
        for (const auto& entry : entries) {
            if (entry.id == *mountId) return MountFacts{entry.type, entry.mountPoint};
        }
    }
    const std::string& text = path.native();
    const MountEntry* best = nullptr;
    for (const auto& entry : entries) {
        // With >= a later line of equal length replaces an earlier one, because a later mount on
        // the same point covers the one below it.
        if (contains(entry.mountPoint, text) &&
            (!best || entry.mountPoint.size() >= best->mountPoint.size())) {
            best = &entry;
        }
    }
    if (!best) return std::nullopt;
    return MountFacts{best->type, best->mountPoint};
}

std::optional<MountFacts> SystemMounts::query(const std::filesystem::path& path) {
    struct statfs status {};
    // Only success matters here: a path that cannot be reached gets no answer, where matching its
    // text would still have found the mount of some parent folder.
    if (::statfs(path.c_str(), &status) != 0) return std::nullopt;
    std::ifstream table("/proc/self/mountinfo");
    if (!table) return std::nullopt;
    std::ostringstream text;
    text << table.rdbuf();
    return containingMount(parseMountInfo(text.str()), path, mountIdOf(path));
}

}  // namespace velmora
