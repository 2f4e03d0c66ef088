#include "updater/AnswerRules.h"

#include <curl/curl.h>

#include <string_view>

#include "updater/AsciiCase.h"

namespace velmora {

namespace {

// The answer's headers of one name: how many there were, and the first's value.
struct Header {
    std::size_t amount = 0;
    std::string_view value;
};

Header header(CURL* easy, const char* name, std::size_t index = 0) {
    curl_header* found = nullptr;
    if (curl_easy_header(easy, name, index, CURLH_HEADER, -1, &found) != CURLHE_OK || !found) {
        return {};
    }
    return {found->amount, found->value};
}

// Digits only; anything else (a sign, a second value, an overflow) is no length at all.
std::optional<std::int64_t> declaredLength(std::string_view text) {
    if (text.empty() || text.size() > 18) return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Any encoding but identity, in any of the answer's Content-Encoding headers.
bool foreignEncoding(CURL* easy) {
    const Header first = header(easy, "Content-Encoding");
    for (std::size_t index = 0; index < first.amount; ++index) {
        if (header(easy, "Content-Encoding", index).value != "identity") return true;
    }
    return false;
}

// The first byte, the last byte and the file's size of "bytes F-L/S", the unit in any case.
struct NamedRange {
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::int64_t size = 0;
};
std::optional<NamedRange> namedRange(std::string_view text) {
    constexpr std::string_view unit = "bytes ";
    if (text.size() <= unit.size() || !equalsIgnoringAsciiCase(text.substr(0, unit.size()), unit)) {
        return std::nullopt;
    }
    text.remove_prefix(unit.size());
    const auto dash = text.find('-');
    const auto slash = text.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
        return std::nullopt;
    }
    const auto first = declaredLength(text.substr(0, dash));
    const auto last = declaredLength(text.substr(dash + 1, slash - dash - 1));
    const auto size = declaredLength(text.substr(slash + 1));
    if (!first || !last || !size) return std::nullopt;
    return NamedRange{*first, *last, *size};
}

bool lengthFits(CURL* easy, ExpectedAnswer& expected) {
    const Header length = header(easy, "Content-Length");
    // -1 where the answer declares no single valid length: no limit or size is negative.
    std::int64_t declared = -1;
    if (length.amount == 1) declared = declaredLength(length.value).value_or(-1);
    if (!expected.contentRange && !expected.restFrom) {
        return length.amount == 0 || (declared >= 0 && declared <= expected.limit);
    }
    const Header range = header(easy, "Content-Range");
    if (range.amount != 1) return false;
    if (expected.contentRange) {
        // The unit is compared without case; the rest is digits and separators.
        return equalsIgnoringAsciiCase(range.value, *expected.contentRange) &&
               declared == expected.limit;
    }
    const auto named = namedRange(range.value);
    const std::int64_t from = *expected.restFrom;
    if (!named || named->first != from || named->last + 1 != named->size || named->size <= from ||
        named->size - from > expected.limit || declared != named->size - from) {
        return false;
    }
    expected.limit = named->size - from;
    return true;
}

}  // namespace

std::optional<FailureReason> refusalOf(CURL* easy, ExpectedAnswer& expected) {
    long status = 0;
    char* effective = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK ||
        curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK || !effective) {
        return FailureReason::other;
    }
    const bool ranged = expected.contentRange || expected.restFrom;
    if (status != (ranged ? 206 : 200) || expected.target != effective) {
        return FailureReason::httpStatus;
    }
    if (foreignEncoding(easy)) return FailureReason::encoding;
    if (!lengthFits(easy, expected)) return FailureReason::size;
    return std::nullopt;
}

}  // namespace velmora
