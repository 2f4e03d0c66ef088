// What an installation changes, worked out from the listing and what was found, before anything
// is fetched or written.
#include "updater/InstallPlan.h"

#include <set>

namespace velmora {

// A missing old digest marks a file to be added, a missing new one a file to be removed. An
// existing file's permissions are recorded.
UpdateChange PlannedChange::record() const {
    return {.path = path,
            .oldSHA = found ? std::optional(found->sha256) : std::nullopt,
            .newSHA = row ? std::optional(row->sha256) : std::nullopt,
            .mode = found ? static_cast<std::uint16_t>(found->status.permissions())
                          : UpdateChannel::newFileMode};
}

// The changes point at rows inside `incoming`, which must outlive them.
std::vector<PlannedChange> planChanges(const UpdateListing& incoming, const FoundFiles& found) {
    std::map<std::string, const UpdateRow*> rows;
    for (const auto& row : incoming.files) rows.emplace(row.path, &row);
    std::set<std::string> contents;
    std::vector<PlannedChange> changes;
    for (const auto& path : incoming.paths()) {
        const auto row = rows.find(path);
        // `found` needs an entry for every path of the listing, empty where no file exists; `at`
        // throws on a missing one.
        PlannedChange change{.path = path,
                             .row = row != rows.end() ? row->second : nullptr,
                             .found = found.at(path)};
        const auto current = change.found ? std::optional(change.found->sha256) : std::nullopt;
        const auto wanted = change.row ? std::optional(change.row->sha256) : std::nullopt;
        // Also skips a path that is neither wanted nor present, as two empty digests compare
        // equal.
        if (current == wanted) continue;
        // The first change to a digest gets false, later ones true.
        change.repeatsContent = wanted && !contents.insert(*wanted).second;
        changes.push_back(std::move(change));
    }
    return changes;
}

}  // namespace velmora
