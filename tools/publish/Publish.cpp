// publish: a release folder, measured against the baseline pins and the previous listing, becomes
// the next cumulative listing, signed, with every listed file stored under its digest, laid out so
// that any static HTTPS server can serve the output folder as it stands. Every check runs before
// anything is written, so a dry run and a refusal leave the output folder as it was.
#include <algorithm>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>

#include "tools/Signing.h"
#include "tools/publish/Admission.h"
#include "tools/publish/Channel.h"
#include "tools/publish/Command.h"
#include "tools/publish/DeltaEstimate.h"
#include "tools/publish/FolderLock.h"
#include "tools/publish/ListingReader.h"
#include "tools/publish/Release.h"
#include "tools/publish/StoredRecord.h"
#include "tools/publish/Summary.h"
#include "updater/ChunkIndex.h"

namespace velmora::publish {

namespace {

using Updater = ProductionGameUpdater;
namespace fs = std::filesystem;

constexpr std::int64_t highestVersion = 2'147'483'647;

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

// The listing launchers hold before this one: the one the output folder serves, so that neither
// leaving --previous out nor giving a stale one can skip the launcher's checks. --previous counts
// only where nothing is served yet, and must otherwise be that same listing.
std::optional<Updater::Listing> previousListing(const Arguments& arguments,
                                                const ListingReader& reader,
                                                const fs::path& channel,
                                                const std::optional<Bytes>& served) {
    const fs::path servedPath = channel / "mac.json";
    std::optional<Updater::Listing> inPlace;
    if (served) {
        try {
            inPlace = reader.read(*served);
        } catch (const Error& error) {
            refuse(wholePath(servedPath) +
                   " is not a listing signed with this key: " + error.text());
        }
    }
    const auto path = arguments.optional("--previous");
    if (!path) return inPlace;
    auto given = readListingFile(reader, *path);
    if (inPlace && inPlace->payload != given.payload) {
        const std::string what =
            given.version == inPlace->version
                ? "another listing of version " + std::to_string(given.version) + " than the one"
                : "version " + std::to_string(given.version) + ", but";
        refuse("--previous " + wholePath(*path) + " holds " + what + " " + wholePath(servedPath) +
               " serves" +
               (given.version == inPlace->version
                    ? ""
                    : " version " + std::to_string(inPlace->version)) +
               "; a release builds on the served listing: leave --previous out, or give it "
               "that listing");
    }
    return given;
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

// The listing as launchers will read it: from the envelope, or from the document to be signed.
Updater::Listing readBack(const ListingReader& reader, const std::optional<Bytes>& envelope,
                          const Bytes& document) {
    try {
        return envelope ? reader.read(*envelope) : ListingReader::readUnsigned(document);
    } catch (const Error& error) {
        refuse("launchers would refuse this listing: " + error.text());
    }
}

// A release that loses much of what clients hold is far more often a wrong or partial folder than
// a plan: launchers would delete those files, those an update delivered as well as the baseline's.
// Up to a quarter of what a client at the previous listing holds goes through (one file at least),
// and never more than 64 files; more must be named.
void requireRemovalsAllowed(const Summary& summary, std::optional<std::int64_t> allowed) {
    constexpr std::int64_t mostUnasked = 64;
    const auto& removed = summary.fromPrevious.removed;
    const auto count = static_cast<std::int64_t>(removed.size());
    const auto held = static_cast<std::int64_t>(summary.fromPrevious.held);
    if (count <= std::clamp<std::int64_t>(held / 4, 1, mostUnasked) ||
        (allowed && *allowed >= count)) {
        return;
    }
    std::map<std::string, int> byFolder;
    std::int64_t bytes = 0;
    std::int64_t unknown = 0;
    for (const auto& item : removed) {
        const std::string folder = fs::path(item.path).parent_path().generic_string();
        ++byFolder[folder.empty() ? "the top folder" : folder];
        if (item.bytes) {
            bytes += *item.bytes;
        } else {
            ++unknown;
        }
    }
    std::string folders;
    for (const auto& [folder, files] : byFolder) {
        folders += (folders.empty() ? "" : ", ") + std::to_string(files) + " in " + folder;
    }
    const std::string size = unknown == 0       ? byteCount(bytes)
                             : unknown == count ? std::to_string(unknown) + " of unknown size"
                                                : byteCount(bytes) + " and " +
                                                      std::to_string(unknown) + " of unknown size";
    const std::string client =
        summary.previousVersion ? "a client at version " + std::to_string(*summary.previousVersion)
                                : std::string("a client at the baseline");
    const std::string given = allowed ? " --allow-removals " + std::to_string(*allowed) +
                                            " allows only " + std::to_string(*allowed) + "."
                                      : "";
    refuse("this release removes " + std::to_string(count) + " of the " + std::to_string(held) +
           " files that " + client + " holds (" + size +
           "), more than a release may remove unasked (a quarter of them, at most 64): " + folders +
           "." + given + " If that is meant, publish with --allow-removals " +
           std::to_string(count) + ".");
}

// Every file of the release, each content once: those the listing names, and those it keeps from
// the baseline.
std::vector<Content> releaseContents(const Release& release, const Updater::Listing& next) {
    std::set<std::string> listed;
    for (const auto& row : next.files) listed.insert(row.sha256);
    std::vector<Content> contents;
    for (const auto& [path, file] : release) {
        contents.push_back({{path, file.bytes, file.sha256}, listed.contains(file.sha256)});
    }
    // Listed contents first, so that one shared with a kept file counts as listed.
    std::stable_partition(contents.begin(), contents.end(),
                          [](const Content& content) { return content.listed; });
    return contents;
}

// The size of a content stored under `files`, where it is.
SizeOf storedSizes(const fs::path& files) {
    return [files](const std::string& sha256) -> std::optional<std::int64_t> {
        std::error_code missing;
        const auto size = fs::file_size(files / sha256, missing);
        return missing ? std::nullopt : std::optional(static_cast<std::int64_t>(size));
    };
}

Download indexesOf(const ChunksByDigest& chunks) {
    Download indexes;
    for (const auto& [digest, list] : chunks) {
        ++indexes.files;
        indexes.bytes += ChunkIndex::encodedBytes(list.size());
    }
    return indexes;
}

// What the run writes of the release's contents, and what it repairs of those stored.
void countWrites(Summary& summary, const std::vector<PendingContent>& pending) {
    for (const auto& content : pending) {
        if (!content.file) continue;
        auto& count = content.content.listed ? summary.writes : summary.repairs;
        ++count.files;
        count.bytes += content.content.row.bytes;
    }
}

// The indexes and copies beside the files, and what a delta would fetch with them.
void countBeside(Summary& summary, const BesideFiles& beside, const fs::path& files) {
    summary.indexes = indexesOf(beside.chunks);
    summary.copies = beside.copies;
    const StoredChunks stored(files, beside.chunks);
    estimateDeltas(summary.fromBaseline, stored);
    if (summary.previousVersion) {
        estimateDeltas(summary.fromPrevious, stored);
    } else {
        summary.fromPrevious = summary.fromBaseline;
    }
}

// The record after a run: what it found and wrote intact, the baseline, and when each content of
// the release was last published.
void keepRecord(StoredRecord& record, const fs::path& at, const Release& release,
                const Pins& baseline, const std::string& keyHex) {
    std::set<std::string> named;
    for (const auto& [path, file] : release) named.insert(file.sha256);
    record.named(named, static_cast<std::int64_t>(std::time(nullptr)));
    record.setBaseline(baseline);
    record.setKey(keyHex);
    record.save(at);
}

// What the mac.json in place is now, in words.
std::string servedNow(const ListingReader& reader, const fs::path& channel) {
    try {
        const auto now = servedEnvelope(channel);
        if (!now) return "now removed";
        return "now version " + std::to_string(reader.read(*now).version);
    } catch (const Error&) {
        return "now not a listing signed with this key";
    } catch (const Refused&) {
        return "now unreadable";
    }
}

}  // namespace

int publish(const Arguments& arguments) {
    if (!arguments.positional().empty()) throw UsageError{"publish takes no file argument"};
    const std::int64_t version = versionArgument(arguments.required("--version"));
    const auto allowedRemovals = removalsArgument(arguments.optional("--allow-removals"));
    const fs::path releaseFolder = arguments.required("--release");
    const fs::path out = arguments.required("--out");
    const auto unsignedOut = arguments.optional("--unsigned");
    const bool dryRun = arguments.has("--dry-run");
    // Signing elsewhere needs only the public key here, to read what is served.
    std::optional<signing::PrivateKey> key;
    if (!unsignedOut) key = readKeyFile(arguments.required("--key"));
    const std::string keyHex =
        key ? signing::publicKeyHex(*key) : publicKeyArgument(arguments.required("--key"));
    const Pins baseline = readBaseline(arguments.required("--baseline"));
    requireSeparateFolders(releaseFolder, out);
    const fs::path channel = out / "updates" / "production-v1";
    const ListingReader reader(keyHex);

    // From here to the end of the run no other run changes the folder.
    FolderLock lock(out, dryRun ? FolderLock::Kind::shared : FolderLock::Kind::exclusive,
                    arguments.has("--wait"),
                    dryRun ? FolderLock::Missing::leave : FolderLock::Missing::create);
    const auto served = servedEnvelope(channel);
    const auto previous = previousListing(arguments, reader, channel, served);

    const Release release = scanRelease(releaseFolder);
    const Changes changes = cumulativeChanges(release, baseline, previous);
    requireChangesAbove1(version, changes);
    const Bytes text = document(version, changes);
    requireCapacity(text, changes.files.size(), changes.remove.size());
    std::optional<Bytes> envelope;
    if (key) envelope = signing::envelope(*key, text);
    const Updater::Listing next = readBack(reader, envelope, text);
    requireAdmissible(next, previous, arguments.has("--force"));
    Summary summary = summarize(next, baseline, previous, storedSizes(channel / "files"));
    requireRemovalsAllowed(summary, allowedRemovals);

    const fs::path recordPath = StoredRecord::beside(out);
    StoredRecord record(recordPath);
    ChannelWriter writer(channel, record, arguments.has("--check-stored"));
    const auto pending = writer.missing(releaseContents(release, next));
    summary.dryRun = dryRun;
    summary.channel = wholePath(channel);
    if (unsignedOut) summary.unsignedDocument = wholePath(*unsignedOut);
    countWrites(summary, pending);
    BesideFiles beside;
    if (dryRun) {
        beside = writer.planned(pending, release);
    } else {
        try {
            beside = writer.store(pending, release);
            if (unsignedOut) replaceOutputFile(*unsignedOut, text, 0644);
            if (envelope) {
                writer.commit(*envelope, served);
            } else {
                writer.keep();
            }
        } catch (const Refused& refused) {
            throw Refused{refused.message + (writer.committed() ? "" : "; nothing was published")};
        } catch (const ServedListingChanged&) {
            refuse("mac.json changed during this run (" + servedNow(reader, channel) +
                   "); nothing was published.");
        }
        lock.keep();
        keepRecord(record, recordPath, release, baseline, keyHex);
    }
    countBeside(summary, beside, channel / "files");
    if (arguments.has("--json")) {
        std::cout << summaryJson(summary).dump() << "\n";
    } else {
        printSummary(std::cout, summary);
    }
    return 0;
}

}  // namespace velmora::publish
