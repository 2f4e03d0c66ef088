// publish: a release folder, measured against the baseline pins and the previous listing, becomes
// the next cumulative listing, signed, with every listed file stored under its digest, laid out so
// that any static HTTPS server can serve the output folder as it stands. Every check runs before
// anything is written, so a dry run and a refusal leave the output folder as it was.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>

#include "tools/Signing.h"
#include "tools/publish/Channel.h"
#include "tools/publish/Command.h"
#include "tools/publish/Release.h"
#include "tools/publish/Summary.h"

namespace velmora::publish {

namespace {

using Updater = ProductionGameUpdater;
namespace fs = std::filesystem;

constexpr std::int64_t highestVersion = 2'147'483'647;

std::optional<std::int64_t> wholeNumber(const std::string& text, std::int64_t low,
                                        std::int64_t high) {
    const bool digits =
        !text.empty() && text.size() <= 10 &&
        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    const std::int64_t value = digits ? std::stoll(text) : -1;
    return value >= low && value <= high ? std::optional(value) : std::nullopt;
}

std::int64_t versionArgument(const std::string& text) {
    const auto version = wholeNumber(text, 1, highestVersion);
    if (!version) throw UsageError{"--version must be a whole number from 1 to 2147483647"};
    return *version;
}

std::optional<std::int64_t> removalsArgument(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const auto count = wholeNumber(*text, 0, highestVersion);
    if (!count) throw UsageError{"--allow-removals must be a whole number of files"};
    return count;
}

// A folder as the file system names it, so that two spellings of one folder compare equal.
fs::path resolvedFolder(const fs::path& folder) {
    const fs::path resolved = fs::weakly_canonical(fs::absolute(folder));
    return resolved.has_filename() ? resolved : resolved.parent_path();
}

bool within(const fs::path& inner, const fs::path& outer) {
    return std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end()).first ==
           outer.end();
}

// A release inside the output folder would be served as it is; an output folder inside the
// release would be published with the next release.
void requireSeparateFolders(const fs::path& release, const fs::path& out) {
    const fs::path releaseFolder = resolvedFolder(release);
    const fs::path outFolder = resolvedFolder(out);
    if (releaseFolder == outFolder) {
        refuse("--out and --release are the same folder, " + outFolder.string() +
               "; choose an --out folder outside the release");
    }
    if (within(outFolder, releaseFolder)) {
        refuse("--out " + outFolder.string() + " lies inside --release " + releaseFolder.string() +
               ", so the published files would become part of the release; choose an --out folder "
               "outside it");
    }
    if (within(releaseFolder, outFolder)) {
        refuse("--release " + releaseFolder.string() + " lies inside --out " + outFolder.string() +
               ", so the server would serve the release folder as it is; keep the release outside "
               "the output folder");
    }
}

// The listing launchers hold before this one: the one named by --previous, else the one already
// published in the output folder, so that leaving the option out cannot skip the launcher's checks.
std::optional<Updater::Listing> previousListing(const Arguments& arguments,
                                                const EnvelopeReader& reader,
                                                const fs::path& channel) {
    auto path = arguments.optional("--previous");
    if (!path) {
        const fs::path published = channel / "mac.json";
        if (!fs::exists(fs::symlink_status(published))) return std::nullopt;
        path = published.string();
    }
    try {
        return reader.parse(readInputFile(*path, Updater::envelopeLimit));
    } catch (const Error& error) {
        refuse(wholePath(*path) + " is not a listing signed with this key: " + error.text());
    }
}

// Version 1 is the baseline itself: launchers refuse it with any change.
void requireChangesAbove1(std::int64_t version, const Changes& changes) {
    const std::size_t count = changes.files.size() + changes.remove.size();
    if (version != 1 || count == 0) return;
    throw Refused{
        "Update channel or version refused: version 1 is the baseline and may list no "
        "change, but this release lists " +
        std::to_string(count) + ". Publish it as version 2 or above."};
}

Bytes document(std::int64_t version, const Changes& changes) {
    nlohmann::json files = nlohmann::json::array();
    for (const auto& row : changes.files) {
        files.push_back({{"path", row.path}, {"bytes", row.bytes}, {"sha256", row.sha256}});
    }
    const nlohmann::json text = {{"schema", Updater::schema}, {"channel", "production-v1"},
                                 {"platform", "mac"},         {"baseline", Updater::baseline},
                                 {"version", version},        {"files", files},
                                 {"remove", changes.remove}};
    return toBytes(text.dump());
}

// The launcher's refusal of a listing that cannot follow `over`, with the numbers and the way out.
std::string admissionRefusal(const Updater::Listing& next, const Updater::Listing& over) {
    const std::string version = std::to_string(next.version);
    const std::string published = std::to_string(over.version);
    const std::string above = std::to_string(over.version + 1);
    if (next.version < over.version) {
        return "Older update refused: version " + version + " is below the published version " +
               published + ". Publish this release as version " + above + " or above.";
    }
    if (next.version == over.version) {
        return "Changed payload at the same version: version " + version +
               " is already published with another listing, which launchers that hold it keep. "
               "Publish this release as version " +
               above + " or above.";
    }
    return "Incomplete cumulative update: version " + version + " leaves out paths that version " +
           published + " lists.";
}

Updater::Listing admittedListing(const EnvelopeReader& reader, const Bytes& envelope,
                                 const std::optional<Updater::Listing>& previous, bool force) {
    Updater::Listing next;
    try {
        next = reader.parse(envelope);
    } catch (const Error& error) {
        refuse("launchers would refuse this listing: " + error.text());
    }
    try {
        // What launchers holding the previous listing would refuse goes out only when forced.
        if (!force) Updater::admissible(next, previous);
    } catch (const Updater::Invalid&) {
        throw Refused{admissionRefusal(next, *previous)};
    }
    return next;
}

// A release that loses much of the baseline is far more often a wrong folder than a plan:
// launchers would delete those files. Up to a quarter goes through; more must be named.
void requireRemovalsAllowed(const Summary& summary, std::optional<std::int64_t> allowed) {
    const auto& removed = summary.fromBaseline.removed;
    const auto count = static_cast<std::int64_t>(removed.size());
    if (count * 4 <= static_cast<std::int64_t>(summary.baselineFiles) ||
        (allowed && *allowed >= count)) {
        return;
    }
    std::map<std::string, int> byFolder;
    for (const auto& item : removed) {
        const std::string folder = fs::path(item.path).parent_path().generic_string();
        ++byFolder[folder.empty() ? "the top folder" : folder];
    }
    std::string folders;
    for (const auto& [folder, files] : byFolder) {
        folders += (folders.empty() ? "" : ", ") + std::to_string(files) + " in " + folder;
    }
    const std::string given = allowed ? " --allow-removals " + std::to_string(*allowed) +
                                            " allows only " + std::to_string(*allowed) + "."
                                      : "";
    refuse("this release removes " + std::to_string(count) + " of the baseline's " +
           std::to_string(summary.baselineFiles) + " files, more than a quarter: " + folders + "." +
           given + " If that is meant, publish with --allow-removals " + std::to_string(count) +
           ".");
}

}  // namespace

int publish(const Arguments& arguments) {
    if (!arguments.positional().empty()) throw UsageError{"publish takes no file argument"};
    const std::int64_t version = versionArgument(arguments.required("--version"));
    const auto allowedRemovals = removalsArgument(arguments.optional("--allow-removals"));
    const fs::path releaseFolder = arguments.required("--release");
    const fs::path out = arguments.required("--out");
    const auto key = readKeyFile(arguments.required("--key"));
    const Pins baseline = readBaseline(arguments.required("--baseline"));
    requireSeparateFolders(releaseFolder, out);
    const fs::path channel = out / "updates" / "production-v1";
    const EnvelopeReader reader(signing::publicKeyHex(key));
    const auto previous = previousListing(arguments, reader, channel);

    const Release release = scanRelease(releaseFolder);
    const Changes changes = cumulativeChanges(release, baseline, previous);
    requireChangesAbove1(version, changes);
    const Bytes envelope = signing::envelope(key, document(version, changes));
    const Updater::Listing next =
        admittedListing(reader, envelope, previous, arguments.has("--force"));
    Summary summary = summarize(next, baseline, previous);
    requireRemovalsAllowed(summary, allowedRemovals);

    ChannelWriter writer(channel);
    const auto pending = writer.missing(next);
    summary.dryRun = arguments.has("--dry-run");
    summary.channel = wholePath(channel);
    for (const auto& content : pending) {
        if (!content.file) continue;
        ++summary.writes.files;
        summary.writes.bytes += content.row.bytes;
    }
    if (summary.dryRun) {
        summary.indexes = writer.plannedIndexes(pending, release);
    } else {
        try {
            summary.indexes = writer.store(pending, release);
            writer.commit(envelope);
        } catch (const Refused& refused) {
            throw Refused{refused.message + (writer.committed() ? "" : "; nothing was published")};
        }
    }
    if (arguments.has("--json")) {
        std::cout << summaryJson(summary).dump() << "\n";
    } else {
        printSummary(std::cout, summary);
    }
    return 0;
}

}  // namespace velmora::publish
