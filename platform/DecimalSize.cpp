// Sizes as people read them, in decimal units, built without the C library's locale-dependent
// number formatting.
#include "platform/DecimalSize.h"

#include <limits>

namespace velmora {

namespace {

// `value` / `divisor` rounded down or to the nearest, without overflow.
std::uint64_t divided(std::uint64_t value, std::uint64_t divisor, bool roundDown) {
    const std::uint64_t quotient = value / divisor;
    if (roundDown) return quotient;
    return quotient + (value % divisor >= divisor - divisor / 2 ? 1 : 0);
}

}  // namespace

std::string decimalSize(std::int64_t bytes, bool roundDown) {
    if (bytes < 0) bytes = 0;
    const auto value = static_cast<std::uint64_t>(bytes);
    if (value < 1000) return std::to_string(value) + " B";
    static constexpr const char* units[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
    std::uint64_t scale = 1000;
    for (const char* unit : units) {
        // One decimal below 10 of the unit.
        const std::uint64_t tenths = divided(value, scale / 10, roundDown);
        if (tenths < 100) {
            return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + unit;
        }
        const std::uint64_t whole = divided(value, scale, roundDown);
        if (whole < 1000 || scale > std::numeric_limits<std::uint64_t>::max() / 1000) {
            return std::to_string(whole) + " " + unit;
        }
        scale *= 1000;
    }
    return std::to_string(value) + " B";
}

}  // namespace velmora
