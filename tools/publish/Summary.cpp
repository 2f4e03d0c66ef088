// The summary of a publication: what a client at the baseline and one at the previous version
// add, change, remove and download to reach the new listing.
#include "tools/publish/Summary.h"

#include <algorithm>
#include <map>
#include <set>

namespace velmora::publish {

namespace {

using Updater = ProductionGameUpdater;

// The size is empty where it is not known, which affects only what is shown for a removed file.
struct Held {
    std::string sha256;
    std::optional<std::int64_t> bytes;
};
// The game files a client holds, by path.
using Holding = std::map<std::string, Held>;

// The baseline gives digests without sizes, so each size is asked for by digest and may stay
// unknown.
Holding atBaseline(const Pins& baseline, const SizeOf& sizeOf) {
    Holding holding;
    for (const auto& [path, sha256] : baseline) holding[path] = {sha256, sizeOf(sha256)};
    return holding;
}

// A listing holds all changes from the baseline, so applying one to the baseline's files gives
// that version's files without any listing in between. `holding` is a copy, and the caller's map
// stays as it was.
Holding after(Holding holding, const Updater::Listing& listing) {
    for (const auto& row : listing.files) holding[row.path] = {row.sha256, row.bytes};
    for (const auto& path : listing.remove) holding.erase(path);
    return holding;
}

// Walks the listing, not the held files: whatever it does not mention stays as it is. Paths are
// compared by digest, so a row the client already satisfies costs nothing.
Difference difference(const Holding& from, const Updater::Listing& next) {
    Difference result;
    result.held = from.size();
    std::set<std::string> fetched;
    for (const auto& row : next.files) {
        const auto held = from.find(row.path);
        if (held != from.end() && held->second.sha256 == row.sha256) continue;
        (held == from.end() ? result.added : result.changed).push_back({row.path, row.bytes});
        // Two paths with the same new content both appear as added or changed, but the download
        // counts once: two rows of 100 bytes with one digest give two items, one file and 100
        // bytes. The fetch keeps the row met first, and the digest it replaces is the one held at
        // that row's path.
        if (fetched.insert(row.sha256).second) {
            result.fetches.push_back(
                {row, held == from.end() ? std::nullopt : std::optional(held->second.sha256)});
            ++result.download.files;
            result.download.bytes += row.bytes;
        }
    }
    // Starts equal to the whole download, with no file built from held ones; a caller that works
    // out deltas overwrites these figures later.
    result.fetchedWithDeltas = result.download.bytes;
    // The listing may name paths that this client never had or has already lost, and those are not
    // shown as removals.
    for (const auto& path : next.remove) {
        const auto held = from.find(path);
        if (held != from.end()) result.removed.push_back({path, held->second.bytes});
    }
    // Sorted by path so that the output does not depend on the order of the listing's rows.
    for (auto* items : {&result.added, &result.changed, &result.removed}) {
        std::sort(items->begin(), items->end(),
                  [](const Item& a, const Item& b) { return a.path < b.path; });
    }
    return result;
}

// Zero takes the plural: "0 files", "1 file", "2 files".
std::string counted(std::size_t count, const std::string& one, const std::string& many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Collects all lines before printing any, because the column widths depend on the longest path and
// size among the three kinds together.
void printDifference(std::ostream& out, const Difference& difference) {
    struct Line {
        const char* kind;
        std::string path;
        std::string size;
    };
    std::vector<Line> lines;
    // An unknown size gives an empty text, and such a line ends after its path. The kinds passed
    // below are padded to seven characters to keep the paths aligned.
    const auto add = [&](const char* kind, const std::vector<Item>& items,
                         const std::string& sizeWord) {
        for (const auto& item : items) {
            lines.push_back({kind, item.path, item.bytes ? sizeWord + byteCount(*item.bytes) : ""});
        }
    };
    add("added  ", difference.added, "");
    add("changed", difference.changed, "");
    add("removed", difference.removed, "was ");
    std::size_t pathWidth = 0;
    std::size_t sizeWidth = 0;
    for (const auto& line : lines) {
        pathWidth = std::max(pathWidth, line.path.size());
        sizeWidth = std::max(sizeWidth, line.size.size());
    }
    for (const auto& line : lines) {
        out << "  " << line.kind << "  " << line.path;
        if (!line.size.empty()) {
            // Right-aligns the sizes, with at least two spaces before them. With widths 10 and 9,
            // a path of 6 and a size of 7 characters get 4 + 2 + 2 = 8 spaces.
            out << std::string(pathWidth - line.path.size() + 2 + sizeWidth - line.size.size(), ' ')
                << line.size;
        }
        out << "\n";
    }
    if (lines.empty()) out << "  nothing changes\n";
    const auto files = static_cast<std::size_t>(difference.download.files);
    // With nothing built from held files there is no delta figure worth showing beside the whole
    // one, so the short form is printed.
    if (difference.builtFromHeld == 0) {
        out << "  download " << byteCount(difference.download.bytes) << " in "
            << counted(files, "file", "files") << "\n";
    } else {
        out << "  download " << byteCount(difference.fetchedWithDeltas) << " in "
            << counted(files, "file", "files") << ", "
            << counted(static_cast<std::size_t>(difference.builtFromHeld), "of them as a delta",
                       "of them as deltas")
            << " from the files held (" << byteCount(difference.download.bytes)
            << " as whole files)\n";
    }
    // Tells the reader that the delta figure may be higher than what clients fetch, since these
    // files were counted without comparing them with their old content.
    if (difference.countedWhole > 0) {
        out << "  ("
            << counted(static_cast<std::size_t>(difference.countedWhole), "large file",
                       "large files")
            << " counted whole: this folder does not hold the content "
            << (difference.countedWhole == 1 ? "it replaces" : "they replace") << ")\n";
    }
}

// An unknown size is written as null, so that it cannot be mistaken for an empty file.
nlohmann::json itemsJson(const std::vector<Item>& items) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& item : items) {
        list.push_back({{"path", item.path},
                        {"bytes", item.bytes ? nlohmann::json(*item.bytes) : nlohmann::json()}});
    }
    return list;
}

nlohmann::json downloadJson(const Download& download) {
    return {{"files", download.files}, {"bytes", download.bytes}};
}

// The outer figures count whole files; with_deltas holds the smaller download next to them, so a
// reader of the JSON can use either.
nlohmann::json differenceJson(const Difference& difference) {
    nlohmann::json download = downloadJson(difference.download);
    download["with_deltas"] = {{"bytes", difference.fetchedWithDeltas},
                               {"built_from_held", difference.builtFromHeld},
                               {"counted_whole", difference.countedWhole}};
    return {{"added", itemsJson(difference.added)},
            {"changed", itemsJson(difference.changed)},
            {"removed", itemsJson(difference.removed)},
            {"download", download}};
}

}  // namespace

// A comma goes before a digit when the number of digits left, itself included, is a multiple of
// three. For 12290 that happens at the 2, with three left, giving "12,290 bytes". The test for '-'
// keeps -123456 from becoming "-,123,456".
std::string byteCount(std::int64_t bytes) {
    const std::string digits = std::to_string(bytes);
    std::string grouped;
    for (std::size_t at = 0; at < digits.size(); ++at) {
        const bool groupStarts = at > 0 && digits[at - 1] != '-' && (digits.size() - at) % 3 == 0;
        if (groupStarts) grouped += ',';
        grouped += digits[at];
    }
    grouped += bytes == 1 ? " byte" : " bytes";
    return grouped;
}

// Fills only what follows from the listings and the baseline. The channel, the dry-run flag, the
// unsigned document's path and the counts of stored files keep their defaults for the caller to
// set.
Summary summarize(const Updater::Listing& next, const Pins& baseline,
                  const std::optional<Updater::Listing>& previous, const SizeOf& sizeOf) {
    Summary summary;
    summary.version = next.version;
    summary.listedFiles = next.files.size();
    summary.listedRemovals = next.remove.size();
    summary.baselineFiles = baseline.size();
    // Kept for both comparisons: the client at the previous version is this same holding with the
    // previous listing applied.
    const Holding base = atBaseline(baseline, sizeOf);
    summary.fromBaseline = difference(base, next);
    if (previous) {
        summary.previousVersion = previous->version;
        summary.fromPrevious = difference(after(base, *previous), next);
    } else {
        // previousVersion stays empty here, which is how the printed and JSON forms tell this copy
        // from a real comparison.
        summary.fromPrevious = summary.fromBaseline;
    }
    return summary;
}

namespace {

// What the run stores, with the listing first when it is put in place.
std::string storedText(const Summary& summary, bool withListing) {
    std::vector<std::string> parts;
    if (withListing) parts.push_back("mac.json");
    // Added even when the count is zero, so `parts` is never empty and front() below is valid. The
    // other kinds appear only when something was stored.
    parts.push_back(
        counted(static_cast<std::size_t>(summary.writes.files), "new file", "new files") +
        " under files/ (" + byteCount(summary.writes.bytes) + ")");
    if (summary.indexes.files > 0) {
        parts.push_back(counted(static_cast<std::size_t>(summary.indexes.files), "chunk index",
                                "chunk indexes") +
                        " (" + byteCount(summary.indexes.bytes) + ")");
    }
    if (summary.copies.files > 0) {
        parts.push_back(counted(static_cast<std::size_t>(summary.copies.files), "compressed copy",
                                "compressed copies") +
                        " (" + byteCount(summary.copies.bytes) + ", saving " +
                        byteCount(summary.copies.saved) + ")");
    }
    if (summary.repairs.files > 0) {
        parts.push_back(counted(static_cast<std::size_t>(summary.repairs.files), "file", "files") +
                        " kept for repair (" + byteCount(summary.repairs.bytes) + ")");
    }
    // Commas between parts and "and" before the last: three parts read "a, b and c", two read "a
    // and b".
    std::string text = parts.front();
    for (std::size_t i = 1; i < parts.size(); ++i) {
        text += (i + 1 == parts.size() ? " and " : ", ") + parts[i];
    }
    return text;
}

}  // namespace

// A dry run is tested first, so its wording wins even if a path for an unsigned document is set.
// For an unsigned document mac.json is left out of the stored parts, because the document went
// elsewhere.
void printSummary(std::ostream& out, const Summary& summary) {
    const std::string version = std::to_string(summary.version);
    if (summary.dryRun) {
        out << "Dry run, nothing written: version " << version << " would be published in "
            << summary.channel << ": " << storedText(summary, true) << ".\n";
    } else if (summary.unsignedDocument) {
        out << "Wrote the unsigned document of version " << version << " to "
            << *summary.unsignedDocument << " for signing, and stored in " << summary.channel
            << ": " << storedText(summary, false) << ".\n";
    } else {
        out << "Published version " << version << " in " << summary.channel << ": "
            << storedText(summary, true) << ".\n";
    }
    out << "The listing: " << counted(summary.listedFiles, "file", "files") << " and "
        << counted(summary.listedRemovals, "removal", "removals") << ", over the baseline's "
        << counted(summary.baselineFiles, "file", "files") << ".\n";
    out << "For a client at the baseline:\n";
    printDifference(out, summary.fromBaseline);
    // Without a previous listing the second difference would repeat the first line by line, so one
    // sentence replaces it.
    if (summary.previousVersion) {
        out << "New since the previous listing, for a client at version "
            << *summary.previousVersion << ":\n";
        printDifference(out, summary.fromPrevious);
    } else {
        out << "New since the previous listing: all of the above; none was published before, so a "
               "client at the previous version is at the baseline.\n";
    }
}

// Every key is present in every case, with null for a missing version or unsigned document, so a
// pipeline need not test for absent keys. With no previous listing, "previous" repeats the
// baseline's difference under a null version.
nlohmann::json summaryJson(const Summary& summary) {
    nlohmann::json previous = differenceJson(summary.fromPrevious);
    previous["version"] =
        summary.previousVersion ? nlohmann::json(*summary.previousVersion) : nlohmann::json();
    nlohmann::json baseline = differenceJson(summary.fromBaseline);
    // The number of files in the baseline itself, not of those that differ from it.
    baseline["files"] = summary.baselineFiles;
    return {
        {"dry_run", summary.dryRun},
        {"unsigned_document",
         summary.unsignedDocument ? nlohmann::json(*summary.unsignedDocument) : nlohmann::json()},
        {"version", summary.version},
        {"channel", summary.channel},
        {"listing", {{"files", summary.listedFiles}, {"removals", summary.listedRemovals}}},
        {"baseline", baseline},
        {"previous", previous},
        {"writes", downloadJson(summary.writes)},
        {"repairs", downloadJson(summary.repairs)},
        {"indexes", downloadJson(summary.indexes)},
        {"copies",
         {{"files", summary.copies.files},
          {"bytes", summary.copies.bytes},
          {"saved_bytes", summary.copies.saved}}}};
}

}  // namespace velmora::publish
