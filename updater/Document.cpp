// The signed update document: its format, the update path rules and the listing they yield.
#include "updater/Document.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "updater/AsciiCase.h"
#include "updater/Hex.h"
#include "updater/Invalid.h"
#include "updater/StrictJson.h"

namespace velmora {

namespace {

// Spelled out as ASCII ranges, so the locale has no say; a backslash, a colon or any byte outside
// ASCII is refused.
bool allowedCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == ' ' || c == '.' || c == '-';
}

bool safeComponent(std::string_view part) {
    if (part.empty()) return false;
    const char first = part.front();
    const char last = part.back();
    // Refusing a leading dot also rules out "." and "..", so no path can climb out of its folder.
    if (first == '.' || first == ' ' || first == '-' || last == '.' || last == ' ') return false;
    return std::all_of(part.begin(), part.end(), allowedCharacter);
}

bool isStringEqualTo(const nlohmann::json& value, std::string_view expected) {
    // The type is tested first because get_ref throws when the value is not a string.
    return value.is_string() && value.get_ref<const std::string&>() == expected;
}

UpdateRow readRow(const nlohmann::json& entry) {
    // Three keys in all, with these three present, leaves no room for an unknown one.
    const bool exactKeys = entry.size() == 3 && entry.contains("path") && entry.contains("bytes") &&
                           entry.contains("sha256");
    // exactKeys must come first: operator[] on a const object may not be given a key that is
    // missing.
    if (!exactKeys || !entry["path"].is_string() || !entry["sha256"].is_string()) {
        throw Invalid("Invalid update file entry.");
    }
    auto bytes = wholeNumber(&entry["bytes"], 0, UpdateChannel::fileLimit);
    if (!bytes) throw Invalid("Invalid update file entry.");
    const auto& sha256 = entry["sha256"].get_ref<const std::string&>();
    // Called for its check of the digest; the result is not used, and the row keeps the digest as
    // text.
    unhex(sha256, 32);
    return {entry["path"].get<std::string>(), *bytes, sha256};
}

void requireSafeDistinctPaths(const UpdateListing& listing) {
    std::unordered_set<std::string> seen;
    for (const auto& path : listing.paths()) {
        // Paths are compared in lower case and across both lists, so "data/A.txt" and "data/a.txt"
        // conflict, as does a path that is both delivered and removed.
        if (!safeUpdatePath(path) || !seen.insert(lower(path)).second) {
            throw Invalid("Unsafe or conflicting update paths.");
        }
    }
    for (const auto& path : listing.remove) {
        if (UpdateChannel::required.contains(lower(path))) {
            throw Invalid("Unsafe or conflicting update paths.");
        }
    }
    // A second pass, since `seen` must hold every path before parents are looked up. For
    // "data/a/b.txt" it looks for "data" and "data/a": a path cannot be both a file and a folder
    // above another.
    for (const auto& path : seen) {
        for (auto slash = path.find('/'); slash != std::string::npos;
             slash = path.find('/', slash + 1)) {
            if (seen.contains(path.substr(0, slash)))
                throw Invalid("Conflicting parent update path.");
        }
    }
}

}  // namespace

nlohmann::json exactFields(const Bytes& data, const std::set<std::string>& expected) {
    nlohmann::json object = readStrictJson(data);
    bool exact = object.is_object() && object.size() == expected.size();
    // With equal sizes and unique keys, finding each key among the expected ones proves the sets
    // equal. `exact` is tested first because key() throws on an iterator that is not over an
    // object.
    for (auto it = object.begin(); exact && it != object.end(); ++it) {
        exact = expected.contains(it.key());
    }
    if (!exact) throw Invalid("Unexpected update document fields.");
    return object;
}

std::vector<std::string> UpdateListing::paths() const {
    std::vector<std::string> all;
    all.reserve(files.size() + remove.size());
    for (const auto& row : files) all.push_back(row.path);
    all.insert(all.end(), remove.begin(), remove.end());
    return all;
}

std::optional<std::int64_t> wholeNumber(const nlohmann::json* value, std::int64_t low,
                                        std::int64_t high) {
    if (!value) return std::nullopt;
    // The parser stores integers without a minus sign as unsigned. This branch must precede the
    // next, because is_number_integer is true for them too.
    if (value->is_number_unsigned()) {
        const auto n = value->get<std::uint64_t>();
        // Compared before the cast, so that a huge value cannot wrap to a negative one. `high`
        // must not be negative here, or its own cast would wrap.
        if (n > static_cast<std::uint64_t>(high)) return std::nullopt;
        const auto signedValue = static_cast<std::int64_t>(n);
        return signedValue >= low ? std::optional(signedValue) : std::nullopt;
    }
    if (value->is_number_integer()) {
        const auto n = value->get<std::int64_t>();
        return n >= low && n <= high ? std::optional(n) : std::nullopt;
    }
    if (value->is_number_float()) {
        // 7.0 and 7e0 are the whole number 7; the range test is made on the value itself.
        const double n = value->get<double>();
        // Refuses infinities, NaN and fractions: 7.5 truncates to 7, which differs.
        if (!std::isfinite(n) || std::trunc(n) != n) return std::nullopt;
        // The range is tested before the conversion, because casting a double that does not fit
        // the integer type is undefined.
        if (n < static_cast<double>(low) || n > static_cast<double>(high)) return std::nullopt;
        return static_cast<std::int64_t>(n);
    }
    return std::nullopt;
}

bool safeUpdatePath(std::string_view path) {
    if (path.size() > 240) return false;
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const auto slash = path.find('/', start);
        // On the last part `slash` is npos and the count is huge, which substr cuts to the end of
        // the path. A leading, trailing or doubled slash yields an empty part, which safeComponent
        // refuses.
        parts.push_back(path.substr(start, slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    if (!std::all_of(parts.begin(), parts.end(), safeComponent)) return false;
    // Case matters here: "Data/x" is refused. So is "data" alone, as a folder name needs at least
    // one component after it.
    return (parts.size() >= 2 && (parts[0] == "data" || parts[0] == "map")) || path == "engine.exe";
}

UpdateListing readDocument(const Bytes& payload, const Bytes& envelope) {
    // The key set is settled first, so each lookup by name below finds its key.
    const nlohmann::json document = exactFields(
        payload, {"schema", "channel", "platform", "baseline", "version", "files", "remove"});
    const auto& files = document["files"];
    const auto& remove = document["remove"];
    const auto version = wholeNumber(&document["version"], 1, 2'147'483'647);
    // The order of the tests matters: `version` is known to hold a value before it is
    // dereferenced, and each list is known to be an array before its elements are visited. Version
    // 1 is accepted only with both lists empty.
    const bool accepted =
        isStringEqualTo(document["schema"], UpdateChannel::schema) &&
        isStringEqualTo(document["channel"], "production-v1") &&
        isStringEqualTo(document["platform"], "mac") &&
        isStringEqualTo(document["baseline"], UpdateChannel::baseline) && version &&
        files.is_array() &&
        std::all_of(files.begin(), files.end(), [](const auto& e) { return e.is_object(); }) &&
        remove.is_array() &&
        std::all_of(remove.begin(), remove.end(), [](const auto& e) { return e.is_string(); }) &&
        (*version != 1 || (files.empty() && remove.empty()));
    if (!accepted) throw Invalid("Update channel or version refused.");

    UpdateListing listing;
    listing.version = *version;
    for (const auto& entry : files) listing.files.push_back(readRow(entry));
    for (const auto& path : remove) listing.remove.push_back(path.get<std::string>());
    // Runs on the complete listing, because conflicts can lie between a delivered and a removed
    // path.
    requireSafeDistinctPaths(listing);
    // The exact bytes are kept beside the parsed rows, as the parsed form need not reproduce them.
    listing.payload = payload;
    listing.envelope = envelope;
    return listing;
}

}  // namespace velmora
