#include "wine/PrefixFontSetup.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "install/BoundedRead.h"
#include "platform/Error.h"

namespace velmora::PrefixFontSetup {

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
std::optional<std::u32string> decodeUTF8(std::span<const std::uint8_t> data) {
    std::u32string text;
    text.reserve(data.size());
    std::size_t i = 0;
    while (i < data.size()) {
        std::uint8_t lead = data[i];
        if (lead < 0x80) {
            text.push_back(lead);
            ++i;
            continue;
        }
        std::size_t length;
        char32_t value;
        char32_t lowest;
        if ((lead & 0xE0) == 0xC0) {
            length = 2, value = lead & 0x1F, lowest = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, value = lead & 0x0F, lowest = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, value = lead & 0x07, lowest = 0x10000;
        } else {
            return std::nullopt;
        }
        if (data.size() - i < length) return std::nullopt;
        for (std::size_t k = 1; k < length; ++k) {
            std::uint8_t next = data[i + k];
            if ((next & 0xC0) != 0x80) return std::nullopt;
            value = (value << 6) | (next & 0x3F);
        }
        if (value < lowest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
            return std::nullopt;
        }
        text.push_back(value);
        i += length;
    }
    return text;
}

bool isLineBreak(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Space separators and tab, and every line break.
bool isTrimmed(char32_t c) {
    return c == 0x09 || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x202F || c == 0x205F || c == 0x3000 || isLineBreak(c);
}

std::u32string_view trim(std::u32string_view line) {
    while (!line.empty() && isTrimmed(line.front())) line.remove_prefix(1);
    while (!line.empty() && isTrimmed(line.back())) line.remove_suffix(1);
    return line;
}

// Registry files write each backslash of a key path twice.
std::u32string unescapeSection(std::u32string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        out.push_back(text[i]);
        if (text[i] == U'\\' && i + 1 < text.size() && text[i + 1] == U'\\') ++i;
    }
    return out;
}

LauncherError unboundedRegistry() {
    return LauncherError("Wine font registry is not a bounded regular file", 3, std::nullopt);
}

}  // namespace

bool containsMapping(std::span<const std::uint8_t> data) {
    if (static_cast<std::int64_t>(data.size()) > registryLimit) return false;
    auto text = decodeUTF8(data);
    if (!text) return false;

    std::u32string currentSection;
    std::vector<std::u32string_view> found;
    std::u32string_view rest(*text);
    for (;;) {
        std::size_t end = 0;
        while (end < rest.size() && !isLineBreak(rest[end])) ++end;
        std::u32string_view line = trim(rest.substr(0, end));
        if (line.starts_with(U'[') && line.find(U']') != std::u32string_view::npos) {
            currentSection = unescapeSection(line.substr(1, line.find(U']') - 1));
        } else if (currentSection == section && line.starts_with(valueNamePrefix)) {
            found.push_back(line);
        }
        if (end == rest.size()) break;
        rest.remove_prefix(end + 1);
    }
    return found.size() == 1 && found.front() == mapping;
}

bool persistedMapping(const Location& prefix) {
    const Location file = prefix / "system.reg";
    struct stat followed {};
    if (::stat(file.c_str(), &followed) != 0) return false;
    struct stat status {};
    if (::lstat(file.c_str(), &status) != 0) throw FileError("inspected", file, errno);
    if (!S_ISREG(status.st_mode) || status.st_size > registryLimit) throw unboundedRegistry();
    return containsMapping(readAtMost(file, registryLimit));
}

}  // namespace velmora::PrefixFontSetup
