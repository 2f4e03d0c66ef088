#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "updater/ProductionGameUpdater.h"

namespace velmora::publish {

// What the publisher knows of the files stored under files/ between runs, so that a run reads
// only what it has not seen intact: for each file, the state it was last found or written intact
// in (device, inode, size, content and change times). It also keeps, for pruning, the baseline's
// pins and when each content was last part of a published release.
//
// It lives beside the output folder, never inside it, so that no server of that folder serves
// it, no upload copies it, and a copy of the folder elsewhere (other inodes) vouches for nothing.
// A state vouches for a file only when its stamps are older than the record itself, as the
// record's own file system stamps it: a write in the same tick as the last look would keep the
// stamps, and such a file is read again by the next run instead.
class StoredRecord {
  public:
    // The record of the output folder `out`: `out` with ".publish-record" added, beside it.
    static std::filesystem::path beside(const std::filesystem::path& out);

    // The record at `path`; an empty one when there is none or it cannot be read, which only
    // makes the run read the stored files again.
    explicit StoredRecord(const std::filesystem::path& path);

    // Whether the stored file `name` is the very file that was last found intact.
    bool vouchesFor(const std::string& name, const struct stat& now) const;
    // The file `name`, found or written intact in `state`. Safe from any thread.
    void note(const std::string& name, const struct stat& state);

    // Every content of the release being published, named now.
    void named(const std::set<std::string>& digests, std::int64_t now);
    // When the content was last part of a published release, in seconds since the epoch.
    std::optional<std::int64_t> lastNamed(const std::string& digest) const;

    // The update key's hex text the output folder was last published with.
    void setKey(std::string keyHex) { key_ = std::move(keyHex); }
    const std::string& key() const { return key_; }

    // The content `name` is gone.
    void forget(const std::string& name);

    // The baseline pins the output folder was last published over.
    void setBaseline(Pins pins) { baseline_ = std::move(pins); }
    const Pins& baseline() const { return baseline_; }

    // Writes the record in place of the one at `path`; a failure is told on standard error and
    // only costs the next run its reading.
    void save(const std::filesystem::path& path) const;

  private:
    struct State {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t size = 0;
        std::int64_t modifiedNs = 0;
        std::int64_t changedNs = 0;
        bool operator==(const State&) const = default;
    };
    static State stateOf(const struct stat& status);
    // Fills the record from the file at `path`; answers false when it holds no record.
    bool read(const std::filesystem::path& path);

    mutable std::mutex lock_;
    std::map<std::string, State> stored_;
    std::map<std::string, std::int64_t> named_;
    Pins baseline_;
    std::string key_;
    // The record's own content time as its file system gave it; nothing vouches without it.
    std::optional<std::int64_t> savedNs_;
};

}  // namespace velmora::publish
