// publish: a release folder, measured against the baseline pins and the previous listing, becomes
// the next cumulative listing, signed, with every listed file stored under its digest, laid out so
// that any static HTTPS server can serve the output folder as it stands.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>

#include "tools/Signing.h"
#include "tools/publish/Command.h"
#include "updater/StrictJson.h"

namespace velmora::publish {

namespace {

using Updater = ProductionGameUpdater;
namespace fs = std::filesystem;

struct ReleaseFile {
    fs::path location;
    std::int64_t bytes = 0;
    std::string sha256;
};

[[noreturn]] void refuse(const std::string& message) { throw Refused{"velmora-publish: " + message}; }

std::int64_t versionArgument(const std::string& text) {
    const bool digits = !text.empty() && text.size() <= 10 &&
                        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    const std::int64_t version = digits ? std::stoll(text) : 0;
    if (version < 1 || version > 2'147'483'647) {
        throw UsageError{"--version must be a whole number from 1 to 2147483647"};
    }
    return version;
}

// Every file under `folder` by its `/`-separated relative path. A release holds only folders and
// regular files: a link could make the published content depend on what lies outside it.
std::map<std::string, ReleaseFile> releaseFiles(const fs::path& folder) {
    if (!fs::is_directory(fs::symlink_status(folder))) refuse(folder.string() + " is not a folder");
    std::map<std::string, ReleaseFile> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const auto status = entry.symlink_status();
        if (fs::is_directory(status)) continue;
        const std::string path = entry.path().lexically_relative(folder).generic_string();
        if (!fs::is_regular_file(status)) refuse(path + " in the release is not a regular file");
        const Bytes content = readBoundedFile(entry.path(), Updater::fileLimit);
        files.emplace(path, ReleaseFile{entry.path(), static_cast<std::int64_t>(content.size()),
                                        Updater::sha(content)});
    }
    return files;
}

struct Changes {
    std::vector<Updater::Row> files;
    std::set<std::string> remove;
};

Changes cumulativeChanges(const std::map<std::string, ReleaseFile>& release, const Pins& baseline,
                          const std::optional<Updater::Listing>& previous) {
    std::set<std::string> kept;
    if (previous) {
        const auto paths = previous->paths();
        kept.insert(paths.begin(), paths.end());
    }
    Changes changes;
    for (const auto& [path, file] : release) {
        const auto pinned = baseline.find(path);
        const bool differs = pinned == baseline.end() || pinned->second != file.sha256;
        if (!differs && !kept.contains(path)) continue;
        if (!Updater::safe(path)) {
            refuse(path + " differs from the baseline, but updates may only change data/, map/ and engine.exe");
        }
        changes.files.push_back({path, file.bytes, file.sha256});
    }
    for (const auto& [path, digest] : baseline) {
        if (release.contains(path)) continue;
        if (!Updater::safe(path)) {
            refuse(path + " of the baseline is missing, but updates may only remove files in data/ and map/");
        }
        changes.remove.insert(path);
    }
    for (const auto& path : kept) {
        if (!release.contains(path)) changes.remove.insert(path);
    }
    return changes;
}

Bytes document(std::int64_t version, const Changes& changes) {
    nlohmann::json files = nlohmann::json::array();
    for (const auto& row : changes.files) {
        files.push_back({{"path", row.path}, {"bytes", row.bytes}, {"sha256", row.sha256}});
    }
    const nlohmann::json text = {{"schema", Updater::schema},   {"channel", "production-v1"},
                                 {"platform", "mac"},          {"baseline", Updater::baseline},
                                 {"version", version},         {"files", files},
                                 {"remove", changes.remove}};
    return toBytes(text.dump());
}

// The listing launchers hold before this one: the one named by --previous, else the one already
// published in the output folder, so that leaving the option out cannot skip the launcher's checks.
std::optional<Updater::Listing> previousListing(const Arguments& arguments, const Updater& updater,
                                                const fs::path& channel) {
    auto path = arguments.optional("--previous");
    if (!path) {
        const fs::path published = channel / "mac.json";
        if (!fs::exists(fs::symlink_status(published))) return std::nullopt;
        path = published.string();
    }
    try {
        return updater.parse(readInputFile(*path, Updater::envelopeLimit));
    } catch (const Error& error) {
        refuse(*path + " is not a listing signed with this key: " + error.text());
    }
}

// Written beside its final name and renamed into place, so a server never serves half a file.
void replaceOutputFile(const fs::path& path, const Bytes& data) {
    const fs::path partial = path.string() + ".partial";
    writeOutputFile(partial, data, 0644);
    fs::rename(partial, path);
}

}  // namespace

int publish(const Arguments& arguments) {
    if (!arguments.positional().empty()) throw UsageError{"publish takes no file argument"};
    const auto key = readKeyFile(arguments.required("--key"));
    const std::int64_t version = versionArgument(arguments.required("--version"));
    const fs::path releaseFolder = arguments.required("--release");
    const Pins baseline = readBaseline(arguments.required("--baseline"));
    const fs::path channel = fs::path(arguments.required("--out")) / "updates" / "production-v1";
    const Updater updater(signing::publicKeyHex(key), {}, {}, {}, {});
    const auto previous = previousListing(arguments, updater, channel);

    const auto release = releaseFiles(releaseFolder);
    const Changes changes = cumulativeChanges(release, baseline, previous);
    const Bytes envelope = signing::envelope(key, document(version, changes));
    Updater::Listing next;
    try {
        next = updater.parse(envelope);
        // What launchers holding the previous listing would refuse goes out only when forced.
        if (!arguments.has("--force")) Updater::admissible(next, previous);
    } catch (const Error& error) {
        throw Refused{error.text()};
    }

    fs::create_directories(channel / "files");
    for (const auto& row : next.files) {
        const Bytes content = readBoundedFile(release.at(row.path).location, Updater::fileLimit);
        if (Updater::sha(content) != row.sha256) refuse(row.path + " changed while it was published");
        replaceOutputFile(channel / "files" / row.sha256, content);
    }
    // The listing goes last: it names only files that are already in place.
    replaceOutputFile(channel / "mac.json", envelope);
    printListing(next);
    return 0;
}

}  // namespace velmora::publish
