/*
 * Turns bytes into Base64 text and back, one 24-bit group at a time: three bytes on one side, four
 * characters of six bits on the other. Both directions rest on one alphabet, which encode indexes
 * directly and decode looks up through a reverse table computed from it. Decoding gives up at the
 * first irregularity and returns no partial result.
 */
#include "updater/Base64.h"

#include <array>

namespace velmora::base64 {

namespace {

constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// -1 marks a byte outside the alphabet. '=' is one of them, so decode refuses it anywhere but in
// the padding at the end.
constexpr std::array<int, 256> reverse = [] {
    std::array<int, 256> table{};
    table.fill(-1);
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
    }
    return table;
}();

}  // namespace

std::string encode(std::span<const std::uint8_t> data) {
    std::string text;
    text.reserve((data.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < data.size(); i += 3) {
        // Bytes missing at the end count as zero: the single byte 0x4D makes the group 0x4D0000
        // and the text "TQ==".
        std::uint32_t group = std::uint32_t{data[i]} << 16;
        if (i + 1 < data.size()) group |= std::uint32_t{data[i + 1]} << 8;
        if (i + 2 < data.size()) group |= data[i + 2];
        text += alphabet[(group >> 18) & 63];
        text += alphabet[(group >> 12) & 63];
        text += i + 1 < data.size() ? alphabet[(group >> 6) & 63] : '=';
        text += i + 2 < data.size() ? alphabet[group & 63] : '=';
    }
    return text;
}

std::optional<Bytes> decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    // The length is at least four here, so size() - 2 is in range.
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    Bytes data;
    data.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const std::size_t pad_from = last ? 4 - padding : 4;
            int value = 0;
            if (j < pad_from) {
                value = reverse[static_cast<unsigned char>(text[i + j])];
                if (value < 0) return std::nullopt;
            } else if (text[i + j] != '=') {
                return std::nullopt;
            }
            group = (group << 6) | static_cast<std::uint32_t>(value);
        }
        // Two padding characters leave one byte: "TQ==" gives 0x4D, while "TR==" makes the group
        // 0x4D1000, whose low 16 bits are not zero, and is refused below.
        const std::size_t bytes = last ? 3 - padding : 3;
        // Bits that the padding leaves unused must be zero, or two texts would mean one value.
        if (bytes == 1 && (group & 0xffff) != 0) return std::nullopt;
        if (bytes == 2 && (group & 0xff) != 0) return std::nullopt;
        for (std::size_t k = 0; k < bytes; ++k) {
            data.push_back(static_cast<std::uint8_t>(group >> (16 - 8 * k)));
        }
    }
    return data;
}

}  // namespace velmora::base64
