#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/Links.h"
#include "updater/UpdateInterfaces.h"
#include "updater/UpdateRecords.h"

namespace velmora {

// The download cache in the updater's folder: files of the listing being installed that arrived
// intact, named by their digest, and the partial files of those cut short, kept across failed
// attempts until the listing is accepted, so that a retry fetches only what is missing. Its files
// get the bits of a new game file from the start, inside the private state folder, so that most
// need no change of mode when applied.
class DownloadCache {
  public:
    static constexpr std::string_view folderName = "cache";

    // The cache in the updater's folder `root`, created when missing.
    explicit DownloadCache(const Folder& root);
    // The cache there, when there is one.
    static std::optional<DownloadCache> existing(const Folder& root);

    const Folder& folder() const { return folder_; }
    // The row's file, when the cache holds it intact under its one name; a damaged entry, or one
    // that shares its file with another name, which may lie outside the cache, is dropped. Any
    // thread may ask.
    std::optional<InspectedFile> entry(const UpdateRow& row) const;
    // Where a download of the file `name` stands until it is whole: a listed file's digest, or its
    // compressed copy's name.
    static std::string partialName(const std::string& name) { return name + ".partial"; }
    // Puts the downloads of `digests`, each finished whole under its partial name, in place under
    // their digests, durably and together; answers their entries in the same order.
    std::vector<InspectedFile> admit(const std::vector<std::string>& digests) const;

    // Drops every entry that `incoming` does not deliver, so that the cache never outgrows it. An
    // entry that is not a file of ours is left, and told to `log` by name: nothing a listing does
    // not deliver may fail an update.
    void prune(const UpdateListing& incoming, const TextCallback& log) const;
    // Removes the cache of the updater's folder `root` with everything in it, when it is there.
    static void drop(const Folder& root);

  private:
    // The cache at `place`, which must be there.
    explicit DownloadCache(const Place& place) : folder_(place.openAsFolder()) {}
    Folder folder_;
};

}  // namespace velmora
