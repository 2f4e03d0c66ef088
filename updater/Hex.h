#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "files/Types.h"
#include "updater/FailureReason.h"

namespace velmora {

// Exactly `length` bytes from lowercase hexadecimal, or Invalid "Malformed signed hex value.",
// carrying `reason` for the launch log.
Bytes unhex(std::string_view text, std::size_t length,
            std::optional<FailureReason> reason = std::nullopt);

// SHA-256 of bytes in memory, as 64 lowercase hexadecimal digits.
std::string sha(std::span<const std::uint8_t> data);

}  // namespace velmora
