#pragma once

#include <charconv>
#include <string>
#include <string_view>

namespace velmora {

// Seconds with three decimals and a full stop, whatever the process locale: log lines are read by
// programs.
inline std::string logSeconds(double value) {
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 3);
    return std::string(text, end.ptr);
}

// A launch-log value that may hold anything, quoted so that its line stays one line of
// space-separated fields: in double quotes, with a backslash before a double quote or a backslash,
// \n, \r and \t for those, \xHH for any other control byte; every other byte, UTF-8 included,
// as it is.
inline std::string logQuoted(std::string_view text) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string quoted = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (c == '\n') {
            quoted += "\\n";
        } else if (c == '\r') {
            quoted += "\\r";
        } else if (c == '\t') {
            quoted += "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            quoted += "\\x";
            quoted += digits[byte >> 4];
            quoted += digits[byte & 15];
        } else {
            quoted += c;
        }
    }
    quoted += '"';
    return quoted;
}

}  // namespace velmora
