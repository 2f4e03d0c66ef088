/*
 * Loads, answers from and rewrites a JSON record of stored files, so that unchanged ones need not
 * be read again. The constructor loads the record and notes its modification time; lookups compare
 * a file's current state with the recorded one and with that time. Changes stay in memory until
 * save writes them all. A record that cannot be loaded counts as empty, and a failed save is only
 * reported, so neither stops a run.
 */
#include "tools/publish/StoredRecord.h"

#include <iostream>
#include <nlohmann/json.hpp>

#include "tools/publish/Command.h"
#include "tools/publish/InputFile.h"
#include "tools/publish/OutputFile.h"
#include "updater/StrictJson.h"

namespace velmora::publish {

namespace {

namespace fs = std::filesystem;

// A record with any other number is treated as no record at all.
constexpr int recordFormat = 1;
// Enough for the states of a few hundred thousand stored files.
constexpr std::int64_t recordLimit = 256 << 20;

// One integer keeps stamps easy to compare and store: 2 s and 5 ns give 2000000005.
std::int64_t nanoseconds(const struct timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

}  // namespace

fs::path StoredRecord::beside(const fs::path& out) {
    // Made absolute and normal first, so that different spellings of a folder share one record:
    // /srv/out, /srv/out/ and /srv/out/. all give /srv/out.publish-record. With a trailing slash
    // the path has no filename, and the parent step drops the slash.
    fs::path folder = fs::absolute(out).lexically_normal();
    if (!folder.has_filename()) folder = folder.parent_path();
    return folder.parent_path() / (folder.filename().string() + ".publish-record");
}

StoredRecord::State StoredRecord::stateOf(const struct stat& status) {
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
            static_cast<std::int64_t>(status.st_size), nanoseconds(status.st_mtim),
            nanoseconds(status.st_ctim)};
}

// A read can fail after filling some of the maps, so everything is cleared and a half-read record
// is never used.
StoredRecord::StoredRecord(const fs::path& path) {
    if (read(path)) return;
    stored_.clear();
    named_.clear();
    baseline_.clear();
    key_.clear();
    savedNs_.reset();
}

bool StoredRecord::read(const fs::path& path) {
    const InputFile file(path, InputFile::Links::refuse);
    struct stat status {};
    if (!file.opened() || ::fstat(file.fd(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size > recordLimit) {
        return false;
    }
    Bytes data;
    if (file.readPieces([&](std::span<const std::uint8_t> piece) {
            data.insert(data.end(), piece.begin(), piece.end());
            return true;
        }) != 0) {
        return false;
    }
    // A missing key, a wrong type or too short a state throws, and any such exception means there
    // is no usable record.
    try {
        const nlohmann::json json = readStrictJson(data);
        if (json.at("format") != recordFormat) return false;
        for (const auto& [name, s] : json.at("stored").items()) {
            stored_[name] = {s.at(0).get<std::uint64_t>(), s.at(1).get<std::uint64_t>(),
                             s.at(2).get<std::int64_t>(), s.at(3).get<std::int64_t>(),
                             s.at(4).get<std::int64_t>()};
        }
        for (const auto& [digest, at] : json.at("named").items()) {
            named_[digest] = at.get<std::int64_t>();
        }
        baseline_ = json.at("baseline").get<Pins>();
        key_ = json.at("key").get<std::string>();
    } catch (const std::exception&) {
        return false;
    }
    // Set last, from the status taken before reading, so it exists only for a fully read record.
    savedNs_ = nanoseconds(status.st_mtim);
    return true;
}

bool StoredRecord::vouchesFor(const std::string& name, const struct stat& now) const {
    std::lock_guard guard(lock_);
    const auto found = stored_.find(name);
    if (!savedNs_ || found == stored_.end() || !(found->second == stateOf(now))) return false;
    // Strictly older: with a record saved at 1000, a file last changed at 999 is vouched for and
    // one changed at 1000 is not.
    return std::max(found->second.modifiedNs, found->second.changedNs) < *savedNs_;
}

// Does not move savedNs_, so a file written during this run is newer than the loaded record and
// can be vouched for only by a later run.
void StoredRecord::note(const std::string& name, const struct stat& state) {
    std::lock_guard guard(lock_);
    stored_[name] = stateOf(state);
}

void StoredRecord::forget(const std::string& name) {
    std::lock_guard guard(lock_);
    stored_.erase(name);
    named_.erase(name);
}

// Takes no lock, as does lastNamed, so neither may run while another thread calls named or forget.
// Contents outside `digests` keep their earlier time.
void StoredRecord::named(const std::set<std::string>& digests, std::int64_t now) {
    for (const auto& digest : digests) named_[digest] = now;
}

std::optional<std::int64_t> StoredRecord::lastNamed(const std::string& digest) const {
    const auto found = named_.find(digest);
    return found == named_.end() ? std::nullopt : std::optional(found->second);
}

void StoredRecord::save(const fs::path& path) const {
    // The lock is held only while the states are copied, not during the file writing. The order of
    // the five numbers must match the indexes used in read.
    nlohmann::json stored = nlohmann::json::object();
    {
        std::lock_guard guard(lock_);
        for (const auto& [name, s] : stored_) {
            stored[name] = {s.device, s.inode, s.size, s.modifiedNs, s.changedNs};
        }
    }
    const nlohmann::json json = {{"format", recordFormat},
                                 {"stored", stored},
                                 {"named", named_},
                                 {"baseline", baseline_},
                                 {"key", key_}};
    // Nothing is in place until commit, and a refusal is reported here instead of reaching the
    // caller.
    try {
        OutputFile file(path, 0644);
        file.write(toBytes(json.dump()));
        file.commit();
    } catch (const Refused& refused) {
        std::cerr << refused.message
                  << "; the record of stored files is not kept, so the next run reads them all\n";
    }
}

}  // namespace velmora::publish
