// Puts a link to a valid target, a fifo, a socket, a foreign-owned entry and a folder at every
// path the update stage reads or writes, and proves that each is refused with its documented
// error, that no link is followed and that nothing is written outside the state folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "tests/support/DiskRecorder.h"
#include "tests/support/HostileEntries.h"
#include "tests/support/UpdateScenario.h"
#include "tests/support/WithoutFlushes.h"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;

const std::string unexpected = "Unexpected installation path ownership or type.";
const std::string notAFile = "Expected an installation file.";

struct Place {
    std::string path;  // below the state folder
    bool folder;
    bool interrupted;  // met only while a journal is open
    // What the update stage ends in with a link, fifo, socket or foreign entry there, and with a
    // folder in place of a file.
    std::string refused = unexpected;
    std::string withFolder = notAFile;
};

const std::string game = "Prefix/drive_c/Velmora/";
const std::string journal = "ProductionUpdate-v1/transaction/";

const std::vector<Place> places{
    {"ProductionUpdate-v1", true, false},
    {"ProductionUpdate-v1/accepted.json", false, false},
    {"Prefix/drive_c/Velmora", true, false},
    {game + "data", true, false},
    {game + "data/Config", true, false},
    {game + "map", true, false},
    {game + "engine.exe", false, false},
    {game + "data/Config/config.pk", false, false},
    {game + "map/extra.dat", false, false},
    {game + "data/HyperText/Wea209.bmp", false, false},
    {"ProductionUpdate-v1/transaction", true, true},
    {journal + "intent.json", false, true},
    {journal + "incoming.json", false, true},
    {journal + "old-0", false, true},
    {journal + "old-1", false, true},
    // Staged copies are never read by recovery: the journal goes with them, links unfollowed,
    // and the next installation stages afresh.
    {journal + "new-2", false, true, "new release", "new release"},
};

TEST(HostileState, EveryPathTheUpdateStageTouchesRefusesWhatIsNotAnOwnedFileOrFolder) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root to give entries to uid 65534";
    const ScopedFileCalls fast(withoutFlushes());
    const UpdateScenario scenario;
    const Releases releases = releasesOf(scenario);
    const DiskImage interrupted = scenario.interruptedAfter("intent-after", 3);

    std::size_t cases = 0;
    for (const auto& place : places) {
        for (Hostile kind : hostileKinds) {
            if (kind == Hostile::folder && place.folder) continue;
            SCOPED_TRACE(std::string(nameOf(kind)) + " at " + place.path);
            TempDir state;
            TempDir elsewhere;
            materialise(place.interrupted ? interrupted : scenario.start, state.path());
            ASSERT_TRUE(fs::exists(state / place.path));
            makeHostile(kind, state / place.path, elsewhere.path());
            const DiskImage outside = captureImage(elsewhere.path());

            std::string outcome;
            std::vector<std::string> writtenOutside;
            {
                const DiskRecorder recorder(state.path());
                outcome = restartOutcome(scenario, releases, state.path(), true);
                writtenOutside = recorder.changedOutside();
            }
            EXPECT_EQ(outcome, kind == Hostile::folder ? place.withFolder : place.refused);
            EXPECT_EQ(captureImage(elsewhere.path()), outside) << "a link was followed";
            EXPECT_EQ(writtenOutside, std::vector<std::string>{});
            ++cases;
        }
    }
    std::printf("hostile state: %zu places, %zu hostile entries refused or left unfollowed\n",
                places.size(), cases);
}

// A file the update stage writes in place or trusts from its cache is used only while it has one
// name: with a second, it may be a file elsewhere, which the update must neither write into nor
// install. What the cache holds under a name no listing delivers is left, whatever it is, and
// never stops an update.
struct CacheEntry {
    const char* name;
    Delivery delivery;
    // Makes the entry in a copy of the scenario's start; `elsewhere` is outside the state folder.
    std::function<void(const UpdateScenario&, const fs::path& state, const fs::path& elsewhere)>
        make;
};

fs::path cacheOf(const fs::path& state) {
    return state / "ProductionUpdate-v1/cache";
}

// Gives the cache entry `name` a second name outside the state folder.
void secondName(const fs::path& state, const std::string& name, const fs::path& elsewhere) {
    ASSERT_EQ(::link((cacheOf(state) / name).c_str(), (elsewhere / "second-name").c_str()), 0);
}

std::vector<CacheEntry> cacheEntries() {
    std::vector<CacheEntry> rows{
        {"a partial download with a second name", Delivery::resumed,
         [](const UpdateScenario& scenario, const fs::path& state, const fs::path& elsewhere) {
             const auto& row = scenario.next.files.back();
             secondName(state, row.sha256 + ".partial", elsewhere);
         }},
        {"a whole download with a second name", Delivery::whole,
         [](const UpdateScenario& scenario, const fs::path& state, const fs::path& elsewhere) {
             const auto& row = scenario.next.files[1];
             fs::create_directories(cacheOf(state));
             writeFile(cacheOf(state) / row.sha256,
                       asText(scenario.fixture.served.at("files/" + row.sha256)), 0644);
             secondName(state, row.sha256, elsewhere);
         }},
    };
    for (Hostile kind : hostileKinds) {
        rows.push_back(
            {nameOf(kind), Delivery::whole,
             [kind](const UpdateScenario&, const fs::path& state, const fs::path& elsewhere) {
                 writeFile(cacheOf(state) / "stray", "of no listing", 0600);
                 makeHostile(kind, cacheOf(state) / "stray", elsewhere);
             }});
    }
    return rows;
}

TEST(HostileState, TheCacheTrustsOnlyFilesOfOneNameAndStrayEntriesStopNothing) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root to give entries to uid 65534";
    const ScopedFileCalls fast(withoutFlushes());
    for (const auto& entry : cacheEntries()) {
        SCOPED_TRACE(entry.name);
        const UpdateScenario scenario(entry.delivery);
        const Releases releases = releasesOf(scenario);
        TempDir state;
        TempDir elsewhere;
        materialise(scenario.start, state.path());
        fs::create_directories(cacheOf(state.path()));
        entry.make(scenario, state.path(), elsewhere.path());
        const DiskImage outside = captureImage(elsewhere.path());
        EXPECT_EQ(restartOutcome(scenario, releases, state.path(), true), "new release");
        EXPECT_EQ(captureImage(elsewhere.path()), outside) << "written through a second name";
        for (const auto& file : fs::recursive_directory_iterator(state / game)) {
            struct stat status {};
            ASSERT_EQ(::lstat(file.path().c_str(), &status), 0);
            if (S_ISREG(status.st_mode)) {
                EXPECT_EQ(status.st_nlink, 1u) << file.path();
            }
        }
    }
}

}  // namespace
}  // namespace velmora::test
