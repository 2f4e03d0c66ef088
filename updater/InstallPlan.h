#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "files/Links.h"
#include "updater/UpdateRecords.h"

namespace velmora {

// A game file as the plan's one inspection found it: its status and digest, and the file itself,
// which what is done with it later must still be.
struct FoundFile {
    FileStatus status;
    std::string sha256;
    std::optional<InspectedFile> file;
};

// One change that an installation makes to the game folder.
struct PlannedChange {
    std::string path;
    // The file it puts at the path; none for a removal.
    const UpdateRow* row = nullptr;
    // What is at the path now.
    std::optional<FoundFile> found;
    // An earlier change puts the same content in place: this one gets a copy of its own, as two
    // game files must never share one file on disk, or the game writing one would change both.
    bool repeatsContent = false;

    // Its record in the journal.
    UpdateChange record() const;
};

// The files found at the listing's paths; nothing where nothing is there.
using FoundFiles = std::map<std::string, std::optional<FoundFile>>;

// The changes that bring the files found at the listing's paths to the listing, in the order of
// its paths: a path whose file already has its wanted digest, or a removed path where nothing is,
// needs none.
std::vector<PlannedChange> planChanges(const UpdateListing& incoming, const FoundFiles& found);

}  // namespace velmora
