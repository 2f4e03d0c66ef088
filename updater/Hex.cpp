/*
 * Turns hexadecimal text into bytes under a strict length and alphabet, and hashes memory into the
 * lowercase form that unhex accepts. Bad text throws Invalid; a failing hash throws PlatformError.
 */
#include "updater/Hex.h"

#include <openssl/evp.h>

#include "files/Sha256.h"
#include "updater/Invalid.h"

namespace velmora {

Bytes unhex(std::string_view text, std::size_t length, std::optional<FailureReason> reason) {
    const auto malformed = [&] { return Invalid("Malformed signed hex value.", reason); };
    if (text.size() != 2 * length) throw malformed();
    // Uppercase digits are refused too, so a value has just one accepted spelling.
    const auto digit = [&](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        throw malformed();
    };
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i) {
        // The first digit is the high half: "1f" gives 1 << 4 | 15, or 31.
        bytes[i] = static_cast<std::uint8_t>(digit(text[2 * i]) << 4 | digit(text[2 * i + 1]));
    }
    return bytes;
}

std::string sha(std::span<const std::uint8_t> data) {
    std::uint8_t digest[32];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        throw PlatformError("SHA-256 is unavailable.");
    }
    return lowercaseHex(digest);
}

}  // namespace velmora
