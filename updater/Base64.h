#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "files/Types.h"

namespace velmora::base64 {

// Standard alphabet with padding, no line breaks.
std::string encode(std::span<const std::uint8_t> data);

// Strict and canonical: the standard alphabet only, length a multiple of four, '=' only as
// padding at the end, and zero bits below the last character's used bits. Anything else is
// refused, so one byte string has exactly one accepted text.
std::optional<Bytes> decode(std::string_view text);

}  // namespace velmora::base64
