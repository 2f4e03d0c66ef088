#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace velmora {

// ASCII lower case: every update path that passes the path rules is 7-bit.
inline std::string lower(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

}  // namespace velmora
