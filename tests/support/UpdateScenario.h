#pragma once

#include <set>
#include <string>

#include "tests/support/UpdateFixture.h"

namespace velmora::test {

// The baseline with update 2 accepted, and the cumulative update 3 ready to be installed over it:
// it replaces the 0755 engine and a file, adds a file in a folder that does not exist yet and
// removes a file, so that every kind of change and every journal file takes part.
struct UpdateScenario {
    using Listing = ProductionGameUpdater::Listing;

    UpdateScenario();
    void install();

    UpdateFixture fixture;
    Listing prior;
    Listing next;
};

// The messages with which recovery refuses a journal it cannot trust.
const std::set<std::string>& recoveryErrors();

// The game files below `game` with their content and bits, leaving out the staging files that an
// interrupted write may leave behind.
FolderState gameFiles(const Location& game);

// Starts the update stage again over the installation whose state folder is `state` (laid out as
// the scenario's): reads the accepted listing, recovers, verifies. Answers "old release" or "new
// release" when it ends in update 2 or 3 with exactly that release's files, otherwise the error's
// text or a description of the files found.
std::string restartOutcome(const UpdateScenario& scenario, const FolderState& oldFiles,
                           const FolderState& newFiles, const Location& state);

}  // namespace velmora::test
