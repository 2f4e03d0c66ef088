#include "updater/StrictJson.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace velmora {

namespace {
// Deeper than any document we read; a deeper one is refused rather than built.
constexpr int maximumDepth = 64;
}  // namespace

JsonError::JsonError()
    : PlatformError("The data couldn\u2019t be read because it isn\u2019t in the correct format.") {
}

nlohmann::json readStrictJson(const Bytes& data) {
    const bool byteOrderMark =
        data.size() >= 3 && data[0] == 0xef && data[1] == 0xbb && data[2] == 0xbf;
    if (byteOrderMark || std::find(data.begin(), data.end(), 0) != data.end()) throw JsonError();

    using Event = nlohmann::json::parse_event_t;
    // Keys of the object open at each depth; objects at one depth never overlap, so the set is
    // reset when the next one starts.
    std::vector<std::unordered_set<std::string>> keysAtDepth(maximumDepth + 2);
    bool malformed = false;
    auto watch = [&](int depth, Event event, nlohmann::json& parsed) {
        if (depth > maximumDepth) {
            malformed = true;
        } else if (event == Event::object_start) {
            keysAtDepth[static_cast<std::size_t>(depth) + 1].clear();
        } else if (event == Event::key) {
            auto& keys = keysAtDepth[static_cast<std::size_t>(depth)];
            if (!keys.insert(parsed.get<std::string>()).second) malformed = true;
        }
        // Nothing more is built once the document is known to be refused.
        return !malformed;
    };
    nlohmann::json document = nlohmann::json::parse(data.begin(), data.end(), watch, false);
    if (malformed || document.is_discarded() || !(document.is_object() || document.is_array())) {
        throw JsonError();
    }
    return document;
}

}  // namespace velmora
