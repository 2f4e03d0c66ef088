/*
 * Restates the rules for a listing as checks that abort on the first broken one. The listing check
 * takes versions, rows and removals first, then runs the path check on each path and gathers the
 * lower-cased paths in a set, which serves to find both duplicates and files that sit where
 * another path needs a folder.
 */
#include "fuzz/ListingProperties.h"

#include <algorithm>
#include <set>

#include "fuzz/FuzzCheck.h"
#include "updater/AsciiCase.h"

namespace velmora::fuzz {

namespace {

bool lowerHex(const std::string& text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

}  // namespace

void requireSafePathProperties(std::string_view path) {
    FUZZ_REQUIRE(!path.empty() && path.size() <= 240);
    FUZZ_REQUIRE(path.front() != '/' && path.back() != '/');
    FUZZ_REQUIRE(path.find("//") == std::string_view::npos);
    // Without the cast, a byte such as 0xC3 is negative where char is signed and would pass as
    // ASCII.
    FUZZ_REQUIRE(std::all_of(path.begin(), path.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x80 && c != '\\';
    }));
    const std::filesystem::path relative{std::string(path)};
    for (const auto& part : relative)
        FUZZ_REQUIRE(part != "." && part != ".." && part.string()[0] != '.');
    const auto first = *relative.begin();
    // A bare "data" has no parent path and fails; "data/x" passes.
    FUZZ_REQUIRE(path == "engine.exe" ||
                 ((first == "data" || first == "map") && relative.has_parent_path()));
    // Lexically the path cannot leave the game folder.
    const std::filesystem::path game = "/game";
    const auto joined = (game / relative).lexically_normal();
    // A path that climbed out would come back as "../x".
    FUZZ_REQUIRE(joined.lexically_relative(game).string().rfind("..", 0) != 0);
}

void requireListingProperties(const ProductionGameUpdater::Listing& listing) {
    FUZZ_REQUIRE(listing.version >= 1 && listing.version <= 2'147'483'647);
    if (listing.version == 1) FUZZ_REQUIRE(listing.files.empty() && listing.remove.empty());
    for (const auto& row : listing.files) {
        FUZZ_REQUIRE(row.bytes >= 0 && row.bytes <= ProductionGameUpdater::fileLimit);
        FUZZ_REQUIRE(lowerHex(row.sha256));
    }
    for (const auto& path : listing.remove) FUZZ_REQUIRE(lower(path) != "engine.exe");
    std::set<std::string> seen;
    for (const auto& path : listing.paths()) {
        requireSafePathProperties(path);
        // Lower-cased, so "data/A" and "data/a" count as one path.
        FUZZ_REQUIRE(seen.insert(lower(path)).second);
    }
    for (const auto& path : seen) {
        // For "data/a/b" this looks up "data" and "data/a": neither may itself be listed.
        for (auto slash = path.find('/'); slash != std::string::npos;
             slash = path.find('/', slash + 1)) {
            FUZZ_REQUIRE(!seen.contains(path.substr(0, slash)));
        }
    }
}

}  // namespace velmora::fuzz
