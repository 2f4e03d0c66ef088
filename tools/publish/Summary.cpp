// The summary of a publication: what a client at the baseline and one at the previous version
// add, change, remove and download to reach the new listing.
#include "tools/publish/Summary.h"

#include <algorithm>
#include <map>
#include <set>

namespace velmora::publish {

namespace {

using Updater = ProductionGameUpdater;

struct Held {
    std::string sha256;
    std::optional<std::int64_t> bytes;
};
// The game files a client holds, by path.
using Holding = std::map<std::string, Held>;

Holding atBaseline(const Pins& baseline) {
    Holding holding;
    for (const auto& [path, sha256] : baseline) holding[path] = {sha256, std::nullopt};
    return holding;
}

Holding after(Holding holding, const Updater::Listing& listing) {
    for (const auto& row : listing.files) holding[row.path] = {row.sha256, row.bytes};
    for (const auto& path : listing.remove) holding.erase(path);
    return holding;
}

Difference difference(const Holding& from, const Updater::Listing& next) {
    Difference result;
    std::set<std::string> fetched;
    for (const auto& row : next.files) {
        const auto held = from.find(row.path);
        if (held != from.end() && held->second.sha256 == row.sha256) continue;
        (held == from.end() ? result.added : result.changed).push_back({row.path, row.bytes});
        if (fetched.insert(row.sha256).second) {
            ++result.download.files;
            result.download.bytes += row.bytes;
        }
    }
    for (const auto& path : next.remove) {
        const auto held = from.find(path);
        if (held != from.end()) result.removed.push_back({path, held->second.bytes});
    }
    for (auto* items : {&result.added, &result.changed, &result.removed}) {
        std::sort(items->begin(), items->end(),
                  [](const Item& a, const Item& b) { return a.path < b.path; });
    }
    return result;
}

std::string counted(std::size_t count, const std::string& one, const std::string& many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

void printDifference(std::ostream& out, const Difference& difference) {
    struct Line {
        const char* kind;
        std::string path;
        std::string size;
    };
    std::vector<Line> lines;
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
            out << std::string(pathWidth - line.path.size() + 2 + sizeWidth - line.size.size(), ' ')
                << line.size;
        }
        out << "\n";
    }
    if (lines.empty()) out << "  nothing changes\n";
    out << "  download " << byteCount(difference.download.bytes) << " in "
        << counted(static_cast<std::size_t>(difference.download.files), "file", "files") << "\n";
}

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

nlohmann::json differenceJson(const Difference& difference) {
    return {{"added", itemsJson(difference.added)},
            {"changed", itemsJson(difference.changed)},
            {"removed", itemsJson(difference.removed)},
            {"download", downloadJson(difference.download)}};
}

}  // namespace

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

Summary summarize(const Updater::Listing& next, const Pins& baseline,
                  const std::optional<Updater::Listing>& previous) {
    Summary summary;
    summary.version = next.version;
    summary.listedFiles = next.files.size();
    summary.listedRemovals = next.remove.size();
    summary.baselineFiles = baseline.size();
    const Holding base = atBaseline(baseline);
    summary.fromBaseline = difference(base, next);
    if (previous) {
        summary.previousVersion = previous->version;
        summary.fromPrevious = difference(after(base, *previous), next);
    } else {
        summary.fromPrevious = summary.fromBaseline;
    }
    return summary;
}

void printSummary(std::ostream& out, const Summary& summary) {
    const std::string files =
        counted(static_cast<std::size_t>(summary.writes.files), "new file", "new files") +
        " under files/ (" + byteCount(summary.writes.bytes) + ")";
    const std::string stored = summary.indexes.files == 0
                                   ? "mac.json and " + files
                                   : "mac.json, " + files + " and " +
                                         counted(static_cast<std::size_t>(summary.indexes.files),
                                                 "chunk index", "chunk indexes") +
                                         " (" + byteCount(summary.indexes.bytes) + ")";
    if (summary.dryRun) {
        out << "Dry run, nothing written: version " << summary.version << " would be published in "
            << summary.channel << ": " << stored << ".\n";
    } else {
        out << "Published version " << summary.version << " in " << summary.channel << ": "
            << stored << ".\n";
    }
    out << "The listing: " << counted(summary.listedFiles, "file", "files") << " and "
        << counted(summary.listedRemovals, "removal", "removals") << ", over the baseline's "
        << counted(summary.baselineFiles, "file", "files") << ".\n";
    out << "For a client at the baseline:\n";
    printDifference(out, summary.fromBaseline);
    if (summary.previousVersion) {
        out << "New since the previous listing, for a client at version "
            << *summary.previousVersion << ":\n";
        printDifference(out, summary.fromPrevious);
    } else {
        out << "New since the previous listing: all of the above; none was published before, so a "
               "client at the previous version is at the baseline.\n";
    }
}

nlohmann::json summaryJson(const Summary& summary) {
    nlohmann::json previous = differenceJson(summary.fromPrevious);
    previous["version"] =
        summary.previousVersion ? nlohmann::json(*summary.previousVersion) : nlohmann::json();
    nlohmann::json baseline = differenceJson(summary.fromBaseline);
    baseline["files"] = summary.baselineFiles;
    return {{"dry_run", summary.dryRun},
            {"version", summary.version},
            {"channel", summary.channel},
            {"listing", {{"files", summary.listedFiles}, {"removals", summary.listedRemovals}}},
            {"baseline", baseline},
            {"previous", previous},
            {"writes", downloadJson(summary.writes)},
            {"indexes", downloadJson(summary.indexes)}};
}

}  // namespace velmora::publish
