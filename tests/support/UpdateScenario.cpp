#include "tests/support/UpdateScenario.h"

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
}

void UpdateScenario::install() { fixture.install(next, prior); }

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

std::string restartOutcome(const UpdateScenario& scenario, const FolderState& oldFiles,
                           const FolderState& newFiles, const Location& state) {
    const auto& fixture = scenario.fixture;
    const Location game = state / fixture.game().lexically_relative(fixture.state());
    const ProductionGameUpdater updater(
        signing::publicKeyHex(fixture.key()), game, state, [] { return false; },
        [](const std::string&, std::int64_t, const ProductionGameUpdater::Cancelled&) -> Bytes {
            throw ProductionGameUpdater::Invalid("Unexpected update server response.");
        });
    std::optional<ProductionGameUpdater::Listing> accepted;
    const std::string error = errorText([&] {
        auto envelope = ProductionGameUpdater::read(updater.current(), ProductionGameUpdater::envelopeLimit);
        if (envelope) accepted = updater.parse(*envelope);
        updater.recover(accepted, fixture.pins());
        updater.verify(accepted, fixture.pins());
    });
    if (error != "(no error)") return error;
    if (std::filesystem::exists(updater.transaction())) return "journal left after recovery";
    const auto files = gameFiles(game);
    const auto version = accepted ? accepted->version : 0;
    if (files == oldFiles && version == 2) return "old release";
    if (files == newFiles && version == 3) return "new release";
    return "verified version " + std::to_string(version) + " with other files";
}

}  // namespace velmora::test
