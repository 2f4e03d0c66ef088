#include "tests/support/UpdateScenario.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "tests/support/FailingFileCalls.h"

namespace velmora::test {

namespace {

const GameFile extra{"map/extra.dat", "delivered by update 2"};
const GameFile engine{"engine.exe", "engine of update 3"};
const GameFile config{"data/Config/config.pk", "configuration of update 3"};
const GameFile added{"data/New/added.bin", "added by update 3"};
const std::string removed = "data/HyperText/Wea209.bmp";

}  // namespace

UpdateScenario::UpdateScenario() : prior(fixture.publish(2, {extra})) {
    fixture.install(prior, std::nullopt);
    next = fixture.publish(3, {extra, engine, config, added}, {removed});
    start = captureImage(fixture.state());
}

ProductionGameUpdater UpdateScenario::updaterAt(const Location& state) const {
    const Location game = state / fixture.game().lexically_relative(fixture.state());
    return ProductionGameUpdater(
        fixture.key().hex, game, state, [] { return false; },
        [this](const std::string& name, std::int64_t, const ProductionGameUpdater::Cancelled&,
               const ProductionGameUpdater::Sink& sink) {
            auto found = fixture.served.find(name);
            if (found == fixture.served.end())
                throw ProductionGameUpdater::Invalid("Unexpected update server response.");
            sink(found->second);
        });
}

void UpdateScenario::install(const ProductionGameUpdater& updater) const {
    updater.install(next, prior, fixture.pins(), [](const std::string&) {});
}

DiskImage UpdateScenario::interruptedAfter(const std::string& point, std::size_t later) const {
    std::vector<std::pair<std::string, std::size_t>> points;
    {
        TempDir copy;
        materialise(start, copy.path());
        const auto updater = updaterAt(copy.path());
        const FailingFileCalls counter;
        const ScopedObserver observe([&](std::string_view name) { points.emplace_back(name, counter.calls()); });
        install(updater);
    }
    auto found = std::find_if(points.begin(), points.end(), [&](const auto& seen) { return seen.first == point; });
    if (static_cast<std::size_t>(points.end() - found) <= later) throw std::runtime_error("no such point: " + point);
    const std::size_t stop = (found + static_cast<std::ptrdiff_t>(later))->second;

    TempDir copy;
    materialise(start, copy.path());
    {
        const auto updater = updaterAt(copy.path());
        const FailingFileCalls failing(stop, EIO);
        errorText([&] { install(updater); });
    }
    if (!std::filesystem::exists(copy / "ProductionUpdate-v1/transaction/intent.json")) {
        throw std::runtime_error("the installation stopped after " + point + " left no journal");
    }
    return captureImage(copy.path());
}

const std::set<std::string>& recoveryErrors() {
    static const std::set<std::string> messages{
        "Interrupted update has no signed intent.", "Interrupted update ownership changed.",
        "Interrupted update path changed.", "Interrupted update encountered foreign bytes.",
        "Interrupted update backup changed."};
    return messages;
}

FolderState gameFiles(const Location& game) {
    FolderState files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(game)) {
        if (!entry.is_regular_file() || entry.path().filename().string().starts_with(".orn-update-")) continue;
        files[entry.path().lexically_relative(game).string()] =
            FileState{readFile(entry.path()), permissionsOf(entry.path())};
    }
    return files;
}

Releases releasesOf(const UpdateScenario& scenario) {
    TempDir copy;
    materialise(scenario.start, copy.path());
    const auto updater = scenario.updaterAt(copy.path());
    Releases releases;
    releases.old = gameFiles(updater.game());
    scenario.install(updater);
    releases.installed = gameFiles(updater.game());
    return releases;
}

std::string restartOutcome(const UpdateScenario& scenario, const Releases& releases, const Location& state,
                           bool installNext) {
    using Updater = ProductionGameUpdater;
    const auto updater = scenario.updaterAt(state);
    const auto& pins = scenario.fixture.pins();
    std::optional<Updater::Listing> accepted;
    const std::string error = errorText([&] {
        Updater::directory(updater.root(), true);
        if (!Updater::directory(updater.game())) throw Updater::Invalid("Installed Iron Tide game is missing.");
        updater.removeLeftovers();
        auto envelope = Updater::read(updater.current(), Updater::envelopeLimit);
        if (envelope) accepted = updater.parse(*envelope);
        updater.recover(accepted, pins);
        updater.verify(accepted, pins);
        if (!installNext) return;
        updater.install(scenario.next, accepted, pins, [](const std::string&) {});
        accepted = scenario.next;
    });
    if (error != "(no error)") return error;
    if (std::filesystem::exists(updater.transaction())) return "journal left after recovery";
    for (const auto& entry : std::filesystem::recursive_directory_iterator(state)) {
        if (Updater::isStagingName(entry.path().filename().native())) return "staging file left: " + entry.path().string();
    }
    const auto files = gameFiles(updater.game());
    const auto version = accepted ? accepted->version : 0;
    if (files == releases.old && version == 2) return "old release";
    if (files == releases.installed && version == 3) return "new release";
    return "verified version " + std::to_string(version) + " with other files";
}

std::size_t writesOf(const UpdateScenario& scenario, const DiskImage& image,
                     const std::function<void(const ProductionGameUpdater&)>& body) {
    TempDir copy;
    materialise(image, copy.path());
    const auto updater = scenario.updaterAt(copy.path());
    const FullDisk counter;
    body(updater);
    return counter.writes();
}

std::string restartOnFullDisk(const UpdateScenario& scenario, const Releases& releases,
                              const Location& state, std::optional<FullDisk>& disk) {
    const std::string outcome = restartOutcome(scenario, releases, state);
    if (outcome.find(std::strerror(ENOSPC)) == std::string::npos) return outcome;
    if (!std::filesystem::exists(scenario.updaterAt(state).transaction())) {
        return "journal lost on a full disk: " + outcome;
    }
    disk.reset();
    return restartOutcome(scenario, releases, state) + " once space was freed";
}

bool endsInARelease(const std::string& outcome, bool linksWork) {
    std::set<std::string> releases{"old release", "new release"};
    if (!linksWork)
        releases.insert({"old release once space was freed", "new release once space was freed"});
    return releases.contains(outcome);
}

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
