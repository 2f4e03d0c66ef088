/*
 * Prepares an update from version 2 to version 3 for each way its files can be delivered, and
 * replays it on throwaway copies of the disk to see how interruptions end. The UpdateScenario
 * constructor installs version 2, publishes version 3, leaves a partial download where the
 * delivery calls for one, and captures `start` last. The functions below lay an image out in a
 * fresh folder and run a ScenarioUpdater there, which reads the fixture's `served` map but works
 * on its own files. restartOutcome() sums up a restart as a short text, and endsInARelease()
 * decides whether that text is acceptable.
 */
#include "tests/support/UpdateScenario.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "tests/support/CompressedFrames.h"
#include "tests/support/FailingFileCalls.h"
#include "tests/support/PatchedData.h"
#include "updater/ChunkIndex.h"
#include "updater/CompressedCopy.h"
#include "updater/FinerChunks.h"

namespace velmora::test {

namespace {

// In the whole-file scenario these cover the kinds of change in one update: `extra` stays the
// same, `engine` and `config` replace baseline files, `added` is new and `removed` is deleted.
const GameFile extra{"map/extra.dat", "delivered by update 2"};
const GameFile engine{"engine.exe", "engine of update 3"};
const GameFile config{"data/Config/config.pk", "configuration of update 3"};
// The content is 17 bytes long. `resumedFrom` is computed from it during static initialisation, so
// this constant must stay defined above it.
const GameFile added{"data/New/added.bin", "added by update 3"};
const std::string removed = "data/HyperText/Wea209.bmp";

std::string asText(const Bytes& bytes) {
    return {bytes.begin(), bytes.end()};
}

// The file of the delta, as update 2 delivers it: as small as a file with a chunk index can be.
const GameFile& packed() {
    static const GameFile file{"data/Pack/textures.gpk",
                               asText(randomBytes(ChunkIndex::smallestIndexedFile, 41))};
    return file;
}

// The same file as update 3 changes it, in one place: the chunks around it are fetched, all
// others reused.
const GameFile& repacked() {
    // Overwrites 100 bytes at offset 600,000 and inserts nothing, so the size is unchanged and the
    // bytes after the change keep their offsets.
    static const GameFile file{packed().path,
                               asText(patched(toBytes(packed().content),
                                              {.overwrites = {{.offset = 600'000, .length = 100}},
                                               .insertion = {.offset = 0, .length = 0}},
                                              42))};
    return file;
}

// Where the earlier attempt at a resumed download was cut short.
const std::int64_t resumedFrom = static_cast<std::int64_t>(added.content.size()) / 2;

// A new file that compresses to about half, as small as a file with a copy can be.
const GameFile& compressible() {
    static const GameFile file{"data/Pack/strings.gpk", [] {
                                   std::string text =
                                       asText(randomBytes(CompressedCopy::smallestCopiedFile, 43));
                                   // Keeps four bits of each byte, which leaves 16 letters from
                                   // 'a' to 'p': 0x3C gives 12 and so 'm'. Eight stored bits then
                                   // carry four bits of information, hence the compression to
                                   // about half.
                                   for (auto& letter : text)
                                       letter = static_cast<char>('a' + (letter & 15));
                                   return text;
                               }()};
    return file;
}

std::string shaOf(const GameFile& file) {
    return ProductionGameUpdater::sha(toBytes(file.content));
}
// Has to build the same key as UpdateFixture::serve, or the traffic checks would look for a name
// nobody asks for.
std::string fileName(const GameFile& file) {
    return "files/" + shaOf(file);
}

std::string copyName(const GameFile& file) {
    return "files/" + CompressedCopy::fileName(shaOf(file));
}
// The largest size a copy of this file may have. A request to continue a copy is bounded by this
// limit and not by the copy's real size.
std::int64_t copyLimit(const GameFile& file) {
    return CompressedCopy::sizeLimit(static_cast<std::int64_t>(file.content.size()));
}

// Where the earlier attempt at a compressed download was cut short: half-way through the copy.
std::int64_t copyCutAt() {
    // Compresses the same bytes with the same function as UpdateFixture::serve, so the offset
    // falls inside the copy that is really served. Kept after the first call to avoid compressing
    // again.
    static const auto at =
        static_cast<std::int64_t>(zstdFrame(toBytes(compressible().content)).size()) / 2;
    return at;
}

// The earlier attempt at installing `next` that a broken connection cut short `at` bytes into the
// download `name`, leaving its partial file in the cache.
void cutShort(UpdateFixture& fixture, const UpdateScenario::Listing& next,
              const UpdateScenario::Listing& prior, const std::string& name, std::int64_t at) {
    // The cut works only on a whole download of this exact name; if the update never asks for it,
    // the install succeeds and the check below throws.
    fixture.cutAfter[name] = at;
    const std::string error = errorText([&] { fixture.install(next, prior); });
    // Cleared before the check, so no later download through this fixture is cut.
    fixture.cutAfter.clear();
    // Any other ending, success included, would leave a scenario without the partial file it is
    // meant to test, so it stops here.
    if (error != "Connection reset by peer")
        throw std::runtime_error("the cut-short attempt ended in: " + error);
}

}  // namespace

// Ranges are answered for all deliveries but the whole one, matching what the fixture's own
// updater was given.
ScenarioUpdater::ScenarioUpdater(const UpdateScenario& scenario, const Location& state,
                                 Traffic* traffic)
    : ScenarioUpdater(scenario.fixture, scenario.delivery != Delivery::whole, scenario.width, state,
                      traffic) {}

// Places the game at the same relative path below `state` as in the fixture, so a laid-out image
// is found where it was captured. The fixture and `traffic` are kept by reference and pointer and
// must outlive the updater. Unlike the fixture's own callback, this one applies no cuts, hooks or
// size limit.
ScenarioUpdater::ScenarioUpdater(const UpdateFixture& fixture, bool ranges, unsigned width,
                                 const Location& state, Traffic* traffic)
    : ProductionGameUpdater(
          fixture.key().hex, state / fixture.game().lexically_relative(fixture.state()),
          Folder::open(state), [] { return false; },
          [&fixture, traffic](const std::string& name, std::int64_t, std::stop_token,
                              const Sink& sink) {
              if (traffic) {
                  // The range server locks the same mutex, so one lock covers both lists of
                  // `traffic`.
                  const std::lock_guard guard(fixture.asking);
                  traffic->whole.push_back(name);
              }
              auto found = fixture.served.find(name);
              if (found == fixture.served.end()) {
                  throw ProductionGameUpdater::Invalid("Unexpected update server response.",
                                                       FailureReason::httpStatus);
              }
              sink(found->second);
          }) {
    if (ranges) fetchRanges(fixture.rangeServer(traffic ? &traffic->ranges : nullptr));
    fetchConcurrently(width);
}

// `fixture` is built from `delivery` and `width`, and `prior` from `fixture`, so the class must
// declare them in that order. For a delta, version 2 already contains the packed file, because its
// chunks are what version 3 reuses.
UpdateScenario::UpdateScenario(Delivery delivery, unsigned width)
    : delivery(delivery),
      width(width),
      fixture(delivery == Delivery::whole ? RangeRequests::refused : RangeRequests::served, width),
      prior(fixture.publish(
          2, delivery == Delivery::delta ? std::vector{extra, packed()} : std::vector{extra})) {
    fixture.install(prior, std::nullopt);
    // Set after version 2 has been published and before version 3 is, so only the new release gets
    // compressed copies.
    fixture.compressedCopies = delivery == Delivery::compressed;
    switch (delivery) {
        case Delivery::whole:
            next = fixture.publish(3, {extra, engine, config, added}, {removed});
            break;
        case Delivery::delta:
            next = fixture.publish(3, {extra, repacked()});
            break;
        case Delivery::resumed:
            next = fixture.publish(3, {extra, added});
            cutShort(fixture, next, prior, fileName(added), resumedFrom);
            break;
        case Delivery::compressed:
            next = fixture.publish(3, {extra, compressible()});
            cutShort(fixture, next, prior, copyName(compressible()), copyCutAt());
            break;
    }
    // Taken last, so the image holds version 2 and any partial download left by cutShort().
    start = captureImage(fixture.state());
}

ScenarioUpdater UpdateScenario::updaterAt(const Location& state, Traffic* traffic) const {
    return ScenarioUpdater(*this, state, traffic);
}

void UpdateScenario::install(ProductionGameUpdater& updater) const {
    updater.install(next, prior, fixture.pins(), [](const std::string&) {});
}

// Works in two passes. The first installs without failures and notes how many file calls had been
// made at each durability point. The second repeats the installation with one failing call after
// the chosen point and returns the disk as that failure left it. `later` moves on by that many
// reported points of any name, not by repeats of `point`.
DiskImage UpdateScenario::interruptedAfter(const std::string& point, std::size_t later) const {
    std::vector<std::pair<std::string, std::size_t>> points;
    {
        TempDir copy;
        materialise(start, copy.path());
        auto updater = updaterAt(copy.path());
        // Created after the updater in both passes, so calls made while laying out the image or
        // building the updater do not shift the count.
        const FailingFileCalls counter;
        const ScopedObserver observe(
            [&](std::string_view name) { points.emplace_back(name, counter.calls()); });
        install(updater);
    }
    auto found = std::find_if(points.begin(), points.end(),
                              [&](const auto& seen) { return seen.first == point; });
    // If the point was never reported, the difference is 0 and this throws for any `later`. With
    // five points and a match at index 3, `later` may be 0 or 1; 2 would run past the end.
    if (static_cast<std::size_t>(points.end() - found) <= later)
        throw std::runtime_error("no such point: " + point);
    const std::size_t after = (found + static_cast<std::ptrdiff_t>(later))->second;

    // Each try starts from a fresh copy, since a failed or finished attempt has already changed
    // the last one.
    for (std::size_t stop = after; stop < points.back().second; ++stop) {
        TempDir copy;
        materialise(start, copy.path());
        {
            auto updater = updaterAt(copy.path());
            const FailingFileCalls failing(stop, EIO);
            // The installation can survive some failing calls; such a try is no interruption, so
            // the next call is made to fail instead.
            if (errorText([&] { install(updater); }) == "(no error)") continue;
        }
        // Without the journal there is nothing to recover, and a test of recovery on this image
        // would prove nothing. By now the failing calls have gone out of scope, so the capture
        // below works normally.
        if (!std::filesystem::exists(copy / "ProductionUpdate-v1/transaction/intent.json")) {
            throw std::runtime_error("the installation stopped after " + point +
                                     " left no journal");
        }
        return captureImage(copy.path());
    }
    throw std::runtime_error("no failing call stops the installation after " + point);
}

// Holds complete messages, so a lookup needs the updater's exact wording, full stop included.
const std::set<std::string>& recoveryErrors() {
    static const std::set<std::string> messages{
        "Interrupted update has no signed intent.", "Interrupted update ownership changed.",
        "Interrupted update path changed.", "Interrupted update encountered foreign bytes.",
        "Interrupted update backup changed."};
    return messages;
}

// Leaves out staging files, so that a leftover does not make a complete release look different.
// restartOutcome() looks for leftovers separately.
FolderState gameFiles(const Location& game) {
    FolderState files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(game)) {
        if (!entry.is_regular_file() ||
            entry.path().filename().string().starts_with(".orn-update-"))
            continue;
        files[entry.path().lexically_relative(game).string()] =
            FileState{readFile(entry.path()), permissionsOf(entry.path())};
    }
    return files;
}

// Gets both reference states from one undisturbed run: the files before the install are the old
// release, those after it the new one. The traffic of that run is recorded for expectDelivery().
Releases releasesOf(const UpdateScenario& scenario) {
    TempDir copy;
    materialise(scenario.start, copy.path());
    Releases releases;
    auto updater = scenario.updaterAt(copy.path(), &releases.traffic);
    releases.old = gameFiles(updater.game());
    scenario.install(updater);
    releases.installed = gameFiles(updater.game());
    return releases;
}

// Guards against a scenario that ends in the right files by another route, such as falling back to
// the whole file. The expectations are non-fatal, so one failure does not hide the others.
void expectDelivery(const UpdateScenario& scenario, const Traffic& traffic) {
    const auto fetchedWhole = [&](const std::string& name) {
        return std::find(traffic.whole.begin(), traffic.whole.end(), name) != traffic.whole.end();
    };
    switch (scenario.delivery) {
        case Delivery::whole:
            EXPECT_TRUE(traffic.ranges.empty());
            break;
        case Delivery::delta: {
            const std::string name = fileName(repacked());
            EXPECT_TRUE(fetchedWhole("files/" + ChunkIndex::fileName(shaOf(repacked()))));
            EXPECT_FALSE(fetchedWhole(name)) << "the delta gave way to the whole file";
            std::int64_t ranged = 0;
            for (const auto& asked : traffic.ranges) {
                // Ranges of the finer index are not file content and would inflate the sum below.
                if (asked.name == "files/" + FinerIndex::fileName(shaOf(repacked()))) continue;
                EXPECT_EQ(asked.name, name);
                ranged += asked.range.length;
            }
            EXPECT_GT(ranged, 0);
            // For the 1 MiB file the bound is 262,144 bytes, well above the chunks around a
            // 100-byte change but far below a full download.
            EXPECT_LT(ranged, static_cast<std::int64_t>(repacked().content.size()) / 4)
                << "few chunks were reused";
            break;
        }
        // The 17-byte file was cut at 8, so exactly one range is expected, with offset 8 and
        // length 9. A second range would fail the comparison too.
        case Delivery::resumed: {
            const auto size = static_cast<std::int64_t>(added.content.size());
            EXPECT_EQ(
                traffic.ranges,
                (std::vector<AskedRange>{
                    {fileName(added),
                     {.offset = resumedFrom, .length = size - resumedFrom, .fileBytes = size}}}));
            EXPECT_FALSE(fetchedWhole(fileName(added))) << "the partial file was not continued";
            break;
        }
        case Delivery::compressed: {
            // The request runs from the cut to the size limit: with a limit of 100 and a cut at 30
            // it would have length 70. `toEnd` lets the server stop at the copy's real end.
            const std::int64_t limit = copyLimit(compressible());
            EXPECT_EQ(traffic.ranges, (std::vector<AskedRange>{{copyName(compressible()),
                                                                {.offset = copyCutAt(),
                                                                 .length = limit - copyCutAt(),
                                                                 .fileBytes = limit,
                                                                 .toEnd = true}}}));
            EXPECT_FALSE(fetchedWhole(copyName(compressible()))) << "the copy was not continued";
            EXPECT_FALSE(fetchedWhole(fileName(compressible()))) << "the copy gave way to the file";
            break;
        }
    }
}

// Returns the first problem found, or an empty text. A missing cache folder is no problem.
std::string cacheProblem(const ProductionGameUpdater& updater,
                         const ProductionGameUpdater::Listing& incoming) {
    const Location cache = updater.root() / "cache";
    if (!std::filesystem::exists(cache)) return "";
    for (const auto& entry : std::filesystem::directory_iterator(cache)) {
        const std::string name = entry.path().filename().string();
        const auto copyPartial = [](const auto& file) {
            return CompressedCopy::fileName(file.sha256) + ".partial";
        };
        // A listed file may appear as finished, as a partial file or as a partial compressed copy.
        // Anything else is reported, a finished compressed copy included.
        const auto row =
            std::find_if(incoming.files.begin(), incoming.files.end(), [&](const auto& file) {
                return name == file.sha256 || name == file.sha256 + ".partial" ||
                       name == copyPartial(file);
            });
        // The link test is needed because is_regular_file() follows links and would accept one
        // that points to a file.
        if (entry.is_symlink() || !entry.is_regular_file() || row == incoming.files.end()) {
            return "in the cache beyond its listing: " + name;
        }
        const Bytes content = toBytes(readFile(entry.path()));
        const auto size = static_cast<std::int64_t>(content.size());
        // Only a finished file can be checked against its digest. A partial one is judged by size:
        // for a 17-byte file, 17 bytes are accepted and 18 are damage. A partial copy may grow up
        // to its size limit.
        const bool damaged = name == row->sha256 ? ProductionGameUpdater::sha(content) != name
                             : name == copyPartial(*row)
                                 ? size > CompressedCopy::sizeLimit(row->bytes)
                                 : size > row->bytes;
        if (damaged) return "damaged in the cache: " + name;
    }
    return "";
}

// Runs the steps of a start in order: remove leftovers, read the accepted listing, recover,
// verify, then install version 3 if asked. An error ends the run and its message becomes the
// outcome; otherwise the disk is inspected for remains before the release is named.
std::string restartOutcome(const UpdateScenario& scenario, const Releases& releases,
                           const Location& state, bool installNext) {
    using Updater = ProductionGameUpdater;
    auto updater = scenario.updaterAt(state);
    const auto& pins = scenario.fixture.pins();
    std::optional<Updater::Listing> accepted;
    const std::string error = errorText([&] {
        Updater::directory(updater.root(), true);
        if (!Updater::directory(updater.game()))
            throw Updater::Invalid("Installed Iron Tide game is missing.");
        updater.removeLeftovers(pins);
        auto envelope = Updater::read(updater.current(), Updater::envelopeLimit);
        if (envelope) accepted = updater.parse(*envelope);
        updater.recover(accepted, pins);
        updater.verify(accepted, pins);
        // Leaves only the lambda, so the checks of the disk below still run.
        if (!installNext) return;
        updater.install(scenario.next, accepted, pins, [](const std::string&) {});
        // Assigned only once the install has returned, because the version named at the end comes
        // from this listing.
        accepted = scenario.next;
    });
    if (error != "(no error)") return error;
    if (std::filesystem::exists(updater.transaction())) return "journal left after recovery";
    // The folders updates write to and the start sweeps: those of the installed release's paths.
    // A leftover of a transaction undone and closed may stay in a folder that only its listing
    // named, until that listing is installed again.
    std::set<Location> swept;
    // A file directly in the game folder, such as engine.exe, adds an empty path here; the lookup
    // below turns "." into an empty path to match it.
    for (const auto& [path, digest] : pins) swept.insert(Location(path).parent_path());
    for (const auto& path : accepted ? accepted->paths() : std::vector<std::string>{}) {
        swept.insert(Location(path).parent_path());
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(state)) {
        if (!Updater::isStagingName(entry.path().filename().native())) continue;
        const Location folder = entry.path().parent_path().lexically_relative(updater.game());
        const bool inGame = !folder.empty() && *folder.begin() != "..";
        // After an installation, or outside the game folder, any staging file counts. Otherwise
        // only swept folders do: after falling back to version 2, one in data/New is tolerated,
        // because only version 3 names that folder.
        if (installNext || !inGame || swept.contains(folder == "." ? Location() : folder)) {
            return "staging file left: " + entry.path().string();
        }
    }
    // Compared with the listing of version 3, since partial downloads for it may remain while it
    // is not installed.
    if (const std::string problem = cacheProblem(updater, scenario.next); !problem.empty())
        return problem;
    if (installNext && std::filesystem::exists(updater.root() / "cache"))
        return "cache left after the installation";
    const auto files = gameFiles(updater.game());
    const auto version = accepted ? accepted->version : 0;
    // Files and version must agree. Version 3 with even one old file matches neither release and
    // ends in the last text.
    if (files == releases.old && version == 2) return "old release";
    if (files == releases.installed && version == 3) return "new release";
    return "verified version " + std::to_string(version) + " with other files";
}

// The image is laid out and the updater built before counting begins, so the result covers the
// writes of `body` alone.
std::size_t writesOf(const UpdateScenario& scenario, const DiskImage& image,
                     const std::function<void(ProductionGameUpdater&)>& body) {
    TempDir copy;
    materialise(image, copy.path());
    auto updater = scenario.updaterAt(copy.path());
    const FullDisk counter;
    body(updater);
    return counter.writes();
}

// An outcome that does not mention the full disk is returned as it is. Otherwise the journal must
// have survived, because the second restart needs it to finish or undo the update.
std::string restartOnFullDisk(const UpdateScenario& scenario, const Releases& releases,
                              const Location& state, std::optional<FullDisk>& disk) {
    const std::string outcome = restartOutcome(scenario, releases, state);
    if (outcome.find(std::strerror(ENOSPC)) == std::string::npos) return outcome;
    if (!std::filesystem::exists(scenario.updaterAt(state).transaction())) {
        return "journal lost on a full disk: " + outcome;
    }
    // Destroying the caller's FullDisk ends the shortage, so the second restart runs with space
    // available.
    disk.reset();
    return restartOutcome(scenario, releases, state) + " once space was freed";
}

// Needing freed space is accepted only where links do not work; with working links the longer
// texts count as failures.
bool endsInARelease(const std::string& outcome, bool linksWork) {
    std::set<std::string> releases{"old release", "new release"};
    if (!linksWork)
        releases.insert({"old release once space was freed", "new release once space was freed"});
    return releases.contains(outcome);
}

// Two outcomes seen 3 and 12 times give " 3 new release; 12 old release;", in alphabetical order.
// The leading space lets the text follow a message directly, and an empty map gives an empty text.
std::string outcomeCounts(const std::map<std::string, std::size_t>& outcomes) {
    std::string text;
    for (const auto& [outcome, count] : outcomes) {
        text += ' ';
        text += std::to_string(count);
        text += ' ';
        text += outcome;
        text += ';';
    }
    return text;
}

}  // namespace velmora::test
