#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace velmora {

// Folded by hand: std::tolower follows the process locale, and under a Turkish one 'I' is not
// the upper case of 'i'. Every update path that passes the path rules is 7-bit.
constexpr char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string lower(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), asciiLower);
    return result;
}

// Header names are ASCII and case-insensitive.
inline bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

}  // namespace velmora
