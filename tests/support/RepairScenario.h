#pragma once

#include <string>

#include "tests/support/UpdateScenario.h"

namespace velmora::test {

// An installation at update 2 that was damaged at every kind of path a repair mends: a baseline
// file changed, a file of update 2 missing, the file update 2 removes present again, and an empty
// folder where a baseline file belongs. For a delta, only update 2's large file is damaged, in one
// place, and the repair builds it from its own chunks, so that the proofs that run it hundreds of
// times stay fast. The server keeps every file for repair and, for a delta, answers ranges. Tests
// that run it hundreds of times copy its state folder (`start`) and repair the copy with
// `updaterAt`.
struct RepairScenario {
    explicit RepairScenario(Delivery delivery = Delivery::whole,
                            unsigned width = DownloadRunner::shippedWidth);

    ScenarioUpdater updaterAt(const Location& state, Traffic* traffic = nullptr) const;
    void repair(ProductionGameUpdater& updater) const;

    Delivery delivery;
    unsigned width;
    UpdateFixture fixture;
    UpdateFixture::Listing accepted;
    // The damaged state folder, and the game files in it and in update 2.
    DiskImage start;
    FolderState damaged;
    FolderState repaired;
};

// Fails the test unless `traffic`, of a repair from the scenario's start, built the large file
// from its chunks for a delta, fetching fewer bytes than the file and never the file whole.
void expectRepairDelivery(const RepairScenario& scenario, const Traffic& traffic);

// Starts the update stage again over the copy whose state folder is `state` as far as an update
// would begin: the updater's folder, the leftover sweep, the accepted listing, recovery and the
// verification; answers the error's text, or "(no error)".
std::string startAgain(const RepairScenario& scenario, const Location& state);

// Starts the update stage again over the copy whose state folder is `state`, as restartOutcome
// does, without installing anything. Answers "repaired at the next start" when it ends in update
// 2's files; "repaired when asked again" when it refuses the damage exactly as a start before the
// repair did, with the damaged files and no journal, and a repair asked for then ends in update
// 2's files; otherwise what was found. Ending in update 2's files means: verified, no journal, no
// staging file in the folders a start sweeps, and no entry or partial file of the release's
// contents left in the download cache.
std::string repairRestartOutcome(const RepairScenario& scenario, const Location& state);

bool endsRepaired(const std::string& outcome);

}  // namespace velmora::test
