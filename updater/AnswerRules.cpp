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

bool lengthFits(CURL* easy, const ExpectedAnswer& expected) {
    const Header length = header(easy, "Content-Length");
    const auto declared = length.amount == 1 ? declaredLength(length.value) : std::nullopt;
    if (!expected.contentRange) {
        return length.amount == 0 || (declared && *declared <= expected.limit);
    }
    const Header range = header(easy, "Content-Range");
    // The unit is compared without case; the rest is digits and separators.
    return range.amount == 1 && equalsIgnoringAsciiCase(range.value, *expected.contentRange) &&
           declared == expected.limit;
}

}  // namespace

std::optional<FailureReason> refusalOf(CURL* easy, const ExpectedAnswer& expected) {
    long status = 0;
    char* effective = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK ||
        curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK || !effective) {
        return FailureReason::other;
    }
    if (status != (expected.contentRange ? 206 : 200) || expected.target != effective) {
        return FailureReason::httpStatus;
    }
    if (foreignEncoding(easy)) return FailureReason::encoding;
    if (!lengthFits(easy, expected)) return FailureReason::size;
    return std::nullopt;
}

}  // namespace velmora
