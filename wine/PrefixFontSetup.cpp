/*
 * Decides whether a Wine registry file holds one exact font substitution. The file is first looked
 * at without following links, then read under a size limit, and its bytes are handed to a pure
 * text check. That check validates the encoding, walks the text line by line while tracking the
 * current section, and gathers the lines that define the value. Unsuitable text simply answers
 * false, while an unsuitable file raises an error.
 */
#include "wine/PrefixFontSetup.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "files/BoundedRead.h"
#include "files/FileError.h"
#include "files/SafeFiles.h"

namespace velmora::PrefixFontSetup {

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool isUTF8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t i = 0;
    while (i < text.size()) {
        // Eight ASCII bytes at a time: registry files are nearly all ASCII.
        for (std::uint64_t word; text.size() - i >= 8; i += 8) {
            // Copying avoids a misaligned read. The mask tests the top bit of each byte, so byte
            // order does not matter; on a hit, i stays put and the next loop finds the exact byte.
            std::memcpy(&word, bytes + i, 8);
            if (word & 0x8080808080808080u) break;
        }
        while (i < text.size() && bytes[i] < 0x80) ++i;
        if (i == text.size()) break;
        unsigned char lead = bytes[i];
        std::size_t length;
        char32_t value;
        char32_t lowest;
        // The lead byte gives the length, its payload bits and the smallest value that needs that
        // length. C3 A9 starts with 3 and ends as (3 << 6) | 0x29 = 0xE9, which is at least 0x80
        // and passes; C0 AF yields 0x2F and fails as overlong.
        if ((lead & 0xE0) == 0xC0) {
            length = 2, value = lead & 0x1F, lowest = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, value = lead & 0x0F, lowest = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, value = lead & 0x07, lowest = 0x10000;
        } else {
            // A continuation byte without a lead, or a byte from F8 up.
            return false;
        }
        // A sequence cut off by the end of the text is rejected before its missing bytes are read.
        if (text.size() - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            value = (value << 6) | (next & 0x3F);
        }
        if (value < lowest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

// The length of the line break that starts at `at` in valid UTF-8, or 0: line feed, vertical
// tab, form feed, carriage return, next line, line and paragraph separator.
std::size_t lineBreakAt(std::string_view text, std::size_t at) {
    // `at` must lie before the end, since the first byte is read unchecked. CR LF counts as two
    // breaks with an empty line between them, which matches nothing in the scan.
    std::string_view rest = text.substr(at);
    if (rest[0] >= '\n' && rest[0] <= '\r') return 1;
    if (rest.starts_with("\u0085")) return 2;
    if (rest.starts_with("\u2028") || rest.starts_with("\u2029")) return 3;
    return 0;
}

// The first byte at or after `from` that may begin a line break, or the end.
std::size_t nextBreakCandidate(std::string_view text, std::size_t from) {
    // C2 and E2 begin the multi-byte breaks but many other characters too, so lineBreakAt must
    // confirm each hit. The table is indexed by unsigned bytes, which keeps these two from
    // becoming negative indexes.
    static constexpr auto candidates = [] {
        std::array<bool, 256> table{};
        for (unsigned char c : {'\n', '\v', '\f', '\r', '\xC2', '\xE2'}) table[c] = true;
        return table;
    }();
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t i = from;
    while (i < text.size() && !candidates[bytes[i]]) ++i;
    return i;
}

// Space separators, tab and every line break, as they are spelt in UTF-8.
constexpr std::string_view trimmed[] = {
    "\t",     " ",      "\n",     "\v",     "\f",     "\r",     "\u0085", "\u00a0", "\u1680",
    "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
    "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};

std::string_view trim(std::string_view line) {
    // Repeats until a full pass removes nothing, because removing one kind of space can expose
    // another that was already tried in that pass.
    for (bool changed = true; changed;) {
        changed = false;
        for (std::string_view space : trimmed) {
            if (line.starts_with(space)) line.remove_prefix(space.size()), changed = true;
            if (line.ends_with(space)) line.remove_suffix(space.size()), changed = true;
        }
    }
    return line;
}

// Registry files write each backslash of a key path twice.
std::string unescapeSection(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        out.push_back(text[i]);
        // Skips the second backslash of a pair, so four become two; a single one is kept.
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') ++i;
    }
    return out;
}

LauncherError unboundedRegistry() {
    return LauncherError("Wine font registry is not a bounded regular file", 3, std::nullopt);
}

}  // namespace

bool containsMapping(std::span<const std::uint8_t> data) {
    if (static_cast<std::int64_t>(data.size()) > registryLimit) return false;
    std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    if (!isUTF8(text)) return false;

    std::string currentSection;
    // Views into `data`, not copies. All definitions are gathered so that a duplicate can be told
    // from a single one.
    std::vector<std::string_view> found;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = nextBreakCandidate(text, start);
        std::size_t breakLength = 0;
        // A candidate that is no break, such as the C2 of a no-break space, is stepped over by one
        // byte and the search goes on within the same line.
        while (end < text.size() && (breakLength = lineBreakAt(text, end)) == 0) {
            end = nextBreakCandidate(text, end + 1);
        }
        std::string_view line = trim(text.substr(start, end - start));
        // Only the text up to the first ']' names the section, so anything after it on the header
        // line is ignored. The section holds until the next header.
        std::size_t close = line.find(']');
        if (line.starts_with('[') && close != std::string_view::npos) {
            currentSection = unescapeSection(line.substr(1, close - 1));
        } else if (currentSection == section && line.starts_with(valueNamePrefix)) {
            found.push_back(line);
        }
        // Tested after the line was handled, so a last line without a break still counts.
        if (end == text.size()) break;
        start = end + breakLength;
    }
    // A single definition with another value fails here, and so do two identical correct ones.
    return found.size() == 1 && found.front() == mapping;
}

bool persistedMapping(const Folder& prefix) {
    const std::string name = "system.reg";
    const Location file = prefix.location() / name;
    // Nothing there, a dangling link included, means no mapping.
    struct stat followed {};
    // This look follows links, so a dangling one fails here and answers false, whereas a link with
    // a target goes on to be refused below.
    if (fileCalls().fstatat(prefix.descriptor(), name.c_str(), &followed, 0) != 0) return false;
    struct stat seen {};
    if (fileCalls().fstatat(prefix.descriptor(), name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) {
        failFile(FileStep::lookAt, file, errno);
    }
    // The second look did not follow links, so a link is not a regular file here. A file of
    // exactly registryLimit bytes is accepted.
    if (!S_ISREG(seen.st_mode) || seen.st_size > registryLimit) throw unboundedRegistry();
    // The limit is given again because the file can grow after its size was looked at.
    return containsMapping(readAtMost(openInspectedAt(prefix, name, seen), registryLimit, file));
}

}  // namespace velmora::PrefixFontSetup
