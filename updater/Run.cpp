// The update stage: bring the game to the newest admissible signed release or, when that cannot
// be done, prove that the release already installed is intact. The game never starts from an
// unverified state: every way out that returns a version has just verified the installed files.
#include "updater/ProductionGameUpdater.h"

namespace velmora {

std::optional<ProductionGameUpdater::Listing> ProductionGameUpdater::readAccepted() const {
    const auto stored = read(current(), envelopeLimit);
    if (!stored) return std::nullopt;
    // Verified again on every read: the file is only as trustworthy as its signature.
    return parse(*stored);
}

std::int64_t ProductionGameUpdater::run(const Pins& baseline, const TextCallback& status,
                                        const TextCallback& log,
                                        const std::function<void(std::int64_t)>& onFallback) const {
    directory(root_, true);
    if (!directory(game_)) throw Invalid("Installed Iron Tide game is missing.");
    removeLeftovers();
    const auto accepted = readAccepted();
    recover(accepted, baseline);
    verify(accepted, baseline);

    try {
        const Listing next = parse(fetch("mac.json", envelopeLimit));
        admissible(next, accepted);
        // Admitted at the same version means the very document already installed.
        if (accepted && accepted->version == next.version) {
            dropCache();
            return next.version;
        }
        install(next, accepted, baseline, status, log);
        return next.version;
    } catch (const std::exception&) {
        // Whatever went wrong on the way to a new release is dropped: the installed one is used,
        // once it is proven intact below.
    }

    const auto installed = readAccepted();
    recover(installed, baseline);
    verify(installed, baseline);
    const std::int64_t version = installed ? installed->version : 0;
    log("production_update_previous_coherent version=" + std::to_string(version));
    onFallback(version);
    return version;
}

}  // namespace velmora
