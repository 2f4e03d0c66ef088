// The update path rules in words, so that a refusal says which rule a path breaks.
#include "tools/publish/PathRules.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "tools/publish/Command.h"
#include "updater/ProductionGameUpdater.h"

namespace velmora::publish {

namespace {

// The ranges are spelled out, so the answer doesn't hang on the locale as isalnum would, and any
// byte of a multi-byte UTF-8 letter is refused. A slash needs no place here because names() has
// already split on it.
bool allowedCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == ' ' || c == '.' || c == '-';
}

// Splits at each slash and keeps empty names, so brokenPathRule can refuse them: "data//a" gives
// "data", "" and "a", and an empty path gives one empty name. The views point into the caller's
// text and must not outlive it.
std::vector<std::string_view> names(std::string_view path) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const auto slash = path.find('/', start);
        parts.push_back(path.substr(start, slash - start));
        if (slash == std::string_view::npos) return parts;
        start = slash + 1;
    }
}

std::string lower(std::string_view text) {
    std::string result(text);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char may hold.
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

}  // namespace

void refusePathRule(const std::string& what, const std::string& rule, const std::string& fix) {
    refuse(what + " the update path rule \"" + rule + "\"; " + fix);
}

std::optional<std::string> brokenPathRule(std::string_view path) {
    if (path.size() > 240) return "a path may be at most 240 bytes long";
    const auto parts = names(path);
    // The first broken rule is the one reported. The empty test must stay first, since front() and
    // back() are undefined on an empty name.
    for (const auto name : parts) {
        if (name.empty()) return "no name in a path may be empty";
        if (name.front() == '.' || name.front() == ' ' || name.front() == '-') {
            return "no name may begin with '.', a space or '-'";
        }
        if (name.back() == '.' || name.back() == ' ') return "no name may end with '.' or a space";
        if (!std::all_of(name.begin(), name.end(), allowedCharacter)) {
            return "names may hold only ASCII letters, digits, '_', ' ', '.' and '-'";
        }
    }
    // At least two names are needed, so "data" alone is refused while "data/a" passes. The
    // comparison is case-sensitive: "Data/a" is refused too.
    const bool inArea = parts.size() >= 2 && (parts[0] == "data" || parts[0] == "map");
    if (!inArea && path != "engine.exe") {
        return "an update may change only engine.exe and files under data/ and map/";
    }
    return std::nullopt;
}

void requireListablePaths(const std::vector<std::string>& files,
                          const std::vector<std::string>& removals) {
    for (const auto& path : removals) {
        if (ProductionGameUpdater::required.contains(lower(path))) {
            refusePathRule(path + " is missing from the release and breaks",
                           "no update may remove " + path, "put it back");
        }
    }
    // Maps each folded path to its spelling as given, for the message. One map takes both lists,
    // so a path that is in files and also in removals is refused as well.
    std::map<std::string, std::string> byLowerCase;
    for (const auto* list : {&files, &removals}) {
        for (const auto& path : *list) {
            const auto [found, added] = byLowerCase.emplace(lower(path), path);
            if (!added) {
                refusePathRule(found->second + " and " + path + " break",
                               "no two paths may differ only in letter case",
                               "give both one spelling (launchers compare paths ignoring case)");
            }
        }
    }
    // Looks up every folder prefix: for "data/a/b" that is "data", then "data/a". Comparing sorted
    // neighbours would not do, because "data/a-b" sorts between "data/a" and "data/a/b".
    for (const auto& [folded, path] : byLowerCase) {
        for (auto slash = folded.find('/'); slash != std::string::npos;
             slash = folded.find('/', slash + 1)) {
            const auto outer = byLowerCase.find(folded.substr(0, slash));
            if (outer == byLowerCase.end()) continue;
            refusePathRule(path + " and " + outer->second + " break",
                           "no path may lie inside another path of the listing",
                           "an update cannot turn a file into a folder or a folder into a file; "
                           "choose another name");
        }
    }
}

}  // namespace velmora::publish
