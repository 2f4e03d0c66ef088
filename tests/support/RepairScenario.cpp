/*
 * Sets up a damaged copy of update 2 and judges what a repair, or a start after an interrupted
 * one, leaves behind. The constructor publishes and installs the update, records its files as
 * `repaired`, then does the damage and records the outcome as `damaged` and `start`.
 * `repairRestartOutcome` runs `startAgain` on a state folder and, depending on the error, checks
 * the files at once or repairs first. Both ways end in `unrepaired`, whose empty answer means
 * success.
 */
#include "tests/support/RepairScenario.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/PatchedData.h"
#include "updater/ChunkIndex.h"
#include "updater/FinerChunks.h"

namespace velmora::test {

namespace {

const GameFile extra{"map/extra.dat", "delivered by update 2"};
const std::string config = "data/Config/config.pk";
const std::string theme = "data/Sound/theme.ogg";
const std::string removed = "data/HyperText/Wea209.bmp";

// Update 2's large file, as small as a file with a chunk index can be.
const GameFile& packed() {
    // Built once per process, so that the published file, the damaged copy and the digest in
    // `expectRepairDelivery` all come from the same bytes.
    static const GameFile file{
        "data/Pack/sounds.gpk",
        std::string(asText(randomBytes(ChunkIndex::smallestIndexedFile, 43)))};
    return file;
}

void changeByteAt(const Location& file, std::size_t at) {
    std::string content = readFile(file);
    // Flipping one bit changes the content but never the size: 'a' (0x61) becomes 'A' (0x41). `at`
    // must lie inside the file.
    content[at] ^= 0x20;
    // The old permissions are passed on because `writeFile` would otherwise set 0644, a second
    // difference besides the byte.
    writeFile(file, content, permissionsOf(file));
}

std::string shaOf(const std::string& content) {
    return ProductionGameUpdater::sha(toBytes(content));
}

// What the mendable differences make a start refuse with.
bool refusesDamage(const std::string& error) {
    // These texts are compared whole, so a reworded message in the updater turns an expected
    // refusal into an unexpected outcome.
    return error == "Installed game files do not match the trusted release." ||
           error == "Removed game file remains present." ||
           error == "Installation file is missing." || error == "Expected an installation file.";
}

// Why the copy at `state` is not in update 2 as a finished repair leaves it, "" when it is.
std::string unrepaired(const RepairScenario& scenario, ProductionGameUpdater& updater,
                       const Location& state) {
    if (std::filesystem::exists(updater.transaction())) return "journal left";
    // The parent folders of every pinned and accepted path. A file at the top of the game folder
    // adds the empty path.
    std::set<Location> swept;
    for (const auto& [path, digest] : scenario.fixture.pins())
        swept.insert(Location(path).parent_path());
    for (const auto& path : scenario.accepted.paths()) swept.insert(Location(path).parent_path());
    for (const auto& entry : std::filesystem::recursive_directory_iterator(state)) {
        if (!ProductionGameUpdater::isStagingName(entry.path().filename().native())) continue;
        const Location folder = entry.path().parent_path().lexically_relative(updater.game());
        // A path outside the game folder comes out starting with "..". A staging name found there
        // always counts as left behind.
        const bool inGame = !folder.empty() && *folder.begin() != "..";
        // Inside the game, only swept folders count. The game folder itself comes out as ".", but
        // stands in `swept` as the empty path, so it is translated before the lookup.
        if (!inGame || swept.contains(folder == "." ? Location() : folder)) {
            return "staging file left: " + entry.path().string();
        }
    }
    const Location cache = updater.root() / "cache";
    if (std::filesystem::exists(cache)) {
        for (const auto& entry : std::filesystem::directory_iterator(cache)) {
            const std::string name = entry.path().filename().string();
            for (const auto& [path, file] : scenario.repaired) {
                const std::string sha256 = shaOf(file.content);
                // Cache entries are matched by the digest of each file's content, finished or
                // partial. Entries with other names are tolerated.
                if (name == sha256 || name == DownloadCache::partialName(sha256)) {
                    return "in the cache after the repair: " + name;
                }
            }
        }
    }
    if (gameFiles(updater.game()) != scenario.repaired) return "other files";
    return "";
}

}  // namespace

RepairScenario::RepairScenario(Delivery delivery, unsigned width)
    : delivery(delivery),
      width(width),
      fixture(delivery == Delivery::delta ? RangeRequests::served : RangeRequests::refused, width) {
    std::vector<GameFile> files{extra};
    if (delivery == Delivery::delta) files.push_back(packed());
    accepted = fixture.publish(2, files, {removed});
    fixture.install(accepted, std::nullopt);
    fixture.keepForRepair();
    // Must be read before the damage below, since every later check compares against it.
    repaired = gameFiles(fixture.game());

    const Location& game = fixture.game();
    if (delivery == Delivery::delta) {
        // One changed byte, so that most chunks of the damaged file can still be used. The offset
        // must stay below the size of the packed file.
        changeByteAt(game / packed().path, 600'000);
    } else {
        changeByteAt(game / config, 3);
        std::filesystem::remove(game / extra.path);
        writeFile(game / removed, "original weapon picture");
        // The file has to go before a folder can take its name.
        std::filesystem::remove(game / theme);
        std::filesystem::create_directory(game / theme);
    }
    // Both records are taken after the last damage: `damaged` shows whether a refused start left
    // the files alone, and `start` is what tests copy.
    damaged = gameFiles(game);
    start = captureImage(fixture.state());
}

ScenarioUpdater RepairScenario::updaterAt(const Location& state, Traffic* traffic) const {
    return ScenarioUpdater(fixture, delivery == Delivery::delta, width, state, traffic);
}

void RepairScenario::repair(ProductionGameUpdater& updater) const {
    // The callbacks drop what they are told. A failure reaches the caller as an exception.
    updater.repair(
        fixture.pins(), [](const std::string&) {}, [](const std::string&) {});
}

void expectRepairDelivery(const RepairScenario& scenario, const Traffic& traffic) {
    if (scenario.delivery != Delivery::delta) {
        EXPECT_TRUE(traffic.ranges.empty());
        return;
    }
    const std::string name = "files/" + shaOf(packed().content);
    EXPECT_EQ(std::count(traffic.whole.begin(), traffic.whole.end(), name), 0)
        << "the delta gave way to the whole file";
    std::int64_t ranged = 0;
    // Every range asked for must belong to the large file, apart from those of its finer index,
    // which are skipped and not added to the sum.
    for (const auto& asked : traffic.ranges) {
        // The finer index's slots at the edges of the damage are asked by range too.
        if (asked.name == "files/" + FinerIndex::fileName(shaOf(packed().content))) continue;
        EXPECT_EQ(asked.name, name);
        ranged += asked.range.length;
    }
    EXPECT_GT(ranged, 0);
    // Mending one byte should take only a small part of the file. For a file of 4,000,000 bytes
    // the sum would have to stay below 1,000,000.
    EXPECT_LT(ranged, static_cast<std::int64_t>(packed().content.size()) / 4);
}

std::string startAgain(const RepairScenario& scenario, const Location& state) {
    auto updater = scenario.updaterAt(state);
    const auto& pins = scenario.fixture.pins();
    // The first step that throws an `Error` ends the sequence, so recovery never runs without an
    // accepted listing that could be read.
    return errorText([&] {
        ProductionGameUpdater::directory(updater.root(), true);
        updater.removeLeftovers(pins);
        const auto accepted = updater.readAccepted();
        updater.recover(accepted, pins);
        updater.verify(accepted, pins);
    });
}

std::string repairRestartOutcome(const RepairScenario& scenario, const Location& state) {
    const std::string error = startAgain(scenario, state);
    // A new updater looks at the disk after the one inside `startAgain` is gone, so nothing that
    // one held in memory can affect the checks.
    auto updater = scenario.updaterAt(state);
    if (error == "(no error)") {
        const std::string problem = unrepaired(scenario, updater, state);
        return problem.empty() ? "repaired at the next start" : problem;
    }
    // Any other error is itself the outcome, and `endsRepaired` answers false for it.
    if (!refusesDamage(error)) return error;
    // A start that refuses must not have changed the files. A half-mended copy is reported here
    // instead of being hidden by the second repair.
    if (gameFiles(updater.game()) != scenario.damaged) return "other damage: " + error;
    if (std::filesystem::exists(updater.transaction())) return "journal left: " + error;
    // The player asks for the repair again.
    const std::string again = errorText([&] { scenario.repair(updater); });
    if (again != "(no error)") return "asked again: " + again;
    const std::string problem = unrepaired(scenario, updater, state);
    return problem.empty() ? "repaired when asked again" : "asked again: " + problem;
}

// Compares with the exact texts `repairRestartOutcome` returns for success, so the two must change
// together.
bool endsRepaired(const std::string& outcome) {
    return outcome == "repaired at the next start" || outcome == "repaired when asked again";
}

}  // namespace velmora::test
