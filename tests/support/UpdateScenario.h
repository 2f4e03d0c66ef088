#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "tests/support/CrashStates.h"
#include "tests/support/FullDisk.h"
#include "tests/support/UpdateFixture.h"

namespace velmora::test {

// How the files of update 3 come. Whole: it replaces the 0755 engine and a file, adds a file in a
// folder that does not exist yet and removes a file, so that every kind of change and every
// journal file takes part. Delta: its one change is a file of 1 MiB that update 2 delivered,
// changed a little and built from its predecessor. Resumed: its one change adds a file whose
// download an earlier attempt cut short half-way, continued from the partial file left in the
// cache. Compressed: its one change adds a file that comes as its compressed copy, whose download
// an earlier attempt cut short half-way, continued by range from the end of the copy's partial
// file. The server takes range requests for the last three. They change one file only, so that the
// proofs that run them hundreds of times stay fast.
enum class Delivery { whole, delta, resumed, compressed };

// What an installation asked of the update server: whole files and ranges, in the order asked;
// downloads on several threads ask under `asking`.
struct Traffic {
    std::vector<std::string> whole;
    std::vector<AskedRange> ranges;
};

struct UpdateScenario;

// An updater over a copy of the scenario's state folder: same key, same update server, as many
// downloads at once as the scenario says; what it asks of the server goes to `traffic` when given.
class ScenarioUpdater : public ProductionGameUpdater {
  public:
    ScenarioUpdater(const UpdateScenario& scenario, const Location& state, Traffic* traffic);
    // The same over a copy of `fixture`'s state folder, asking for ranges too when `ranges`.
    ScenarioUpdater(const UpdateFixture& fixture, bool ranges, unsigned width,
                    const Location& state, Traffic* traffic);
};

// The baseline with update 2 accepted, and the cumulative update 3 ready to be installed over it,
// its files coming as `delivery` says, up to `width` at once. Tests that run it thousands of times
// copy its state folder (`start`) and work on the copy with `updaterAt`.
struct UpdateScenario {
    using Listing = ProductionGameUpdater::Listing;

    explicit UpdateScenario(Delivery delivery = Delivery::whole,
                            unsigned width = DownloadRunner::shippedWidth);

    ScenarioUpdater updaterAt(const Location& state, Traffic* traffic = nullptr) const;
    void install(ProductionGameUpdater& updater) const;
    // The state folder as an installation leaves it when a file call fails right after the
    // `later`-th durability point from the first `point`: the first call from there whose failure
    // stops it (a failing close, say, does not). Its journal is left for recovery.
    DiskImage interruptedAfter(const std::string& point, std::size_t later = 0) const;

    Delivery delivery;
    unsigned width;
    UpdateFixture fixture;
    Listing prior;
    Listing next;
    DiskImage start;
};

// The messages with which recovery refuses a journal it cannot trust.
const std::set<std::string>& recoveryErrors();

// The game files below `game` with their content and bits, leaving out the staging files that an
// interrupted write may leave behind.
FolderState gameFiles(const Location& game);

// Where an installation of the scenario can end: the game files of update 2 and of update 3, and
// what the installation from `start` asked of the server.
struct Releases {
    FolderState old;
    FolderState installed;
    Traffic traffic;
};
Releases releasesOf(const UpdateScenario& scenario);

// Fails the test unless `traffic`, of an installation of update 3 from the scenario's start, came
// as the scenario's delivery says: a delta fetches its file's chunk index, ranges of its finer
// index, and ranges of the file that are fewer bytes than the file, never the file whole; a resumed
// download asks one range, from the end of its partial file to the end of the file, and never the
// file whole; a compressed one the same of its copy, and neither the copy nor the file whole.
void expectDelivery(const UpdateScenario& scenario, const Traffic& traffic);

// What the updater's download cache holds beyond its rules while `incoming` is the listing being
// installed, "" when nothing: only regular files of that listing, each named by its digest and
// holding it, and their partial downloads and those of their compressed copies, no longer than
// the most they may hold.
std::string cacheProblem(const ProductionGameUpdater& updater,
                         const ProductionGameUpdater::Listing& incoming);

// Starts the update stage again over the copy whose state folder is `state`: makes sure of the
// updater's folder and the game folder, removes leftover staging files, reads the accepted
// listing, recovers, verifies, and with `installNext` then installs update 3. Answers "old
// release" or "new release" when it ends in update 2 or 3 with exactly that release's files, no
// journal, no staging file in the folders a start sweeps (none anywhere after `installNext`'s
// installation) and nothing in the cache beyond its rules (nothing at all after that
// installation), otherwise the error's text or what was found.
std::string restartOutcome(const UpdateScenario& scenario, const Releases& releases,
                           const Location& state, bool installNext = false);

// How many writes `body` asks of the disk when it runs over a fresh copy of `image`.
std::size_t writesOf(const UpdateScenario& scenario, const DiskImage& image,
                     const std::function<void(ProductionGameUpdater&)>& body);

// As restartOutcome, on a disk that is still full (`disk`, in force). Where the file system takes
// no link, undoing must copy the backups, which takes space: a start that stops for the lack of it
// must keep the journal, and the next start, once `disk` is gone and space freed, must end in a
// release; the answer then says "… once space was freed".
std::string restartOnFullDisk(const UpdateScenario& scenario, const Releases& releases,
                              const Location& state, std::optional<FullDisk>& disk);

// Whether a start on a full disk ended as it must: in a release, at once where links work.
bool endsInARelease(const std::string& outcome, bool linksWork);

// Restart outcomes with how often each came: " 3 new release; 1 old release;".
std::string outcomeCounts(const std::map<std::string, std::size_t>& outcomes);

}  // namespace velmora::test
