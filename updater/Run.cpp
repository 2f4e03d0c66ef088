// The update stage: bring the game to the newest admissible signed release or, when that cannot
// be done, prove that the release already installed is intact. The game never starts from an
// unverified state: every way out that returns a version has just verified the installed files.
#include "updater/DownloadPhase.h"
#include "updater/ProductionGameUpdater.h"
#include "updater/Text.h"

namespace velmora {

namespace {

// A failed installed-file check names the first path that differs in the launch log; the user
// sees only the check's own message.
void logFailedPath(const std::exception& failure, const ProductionGameUpdater::TextCallback& log) {
    const auto* invalid = dynamic_cast<const ProductionGameUpdater::Invalid*>(&failure);
    if (invalid && invalid->path) {
        log("production_update_verification_failed path=" + logQuoted(*invalid->path));
    }
}

}  // namespace

std::optional<ProductionGameUpdater::Listing> ProductionGameUpdater::readAccepted() const {
    const auto stored = read(current(), envelopeLimit);
    if (!stored) return std::nullopt;
    // Verified again on every read: the file is only as trustworthy as its signature.
    return parse(*stored);
}

std::int64_t ProductionGameUpdater::run(const Pins& baseline, const TextCallback& status,
                                        const TextCallback& log,
                                        const std::function<void(std::int64_t)>& onFallback) const {
    try {
        directory(root_, true);
        if (!directory(game_)) throw Invalid("Installed Iron Tide game is missing.");
        removeLeftovers();
        const auto accepted = readAccepted();
        recover(accepted, baseline);
        verify(accepted, baseline);

        // Where an error of ours carries no reason of its own, the step it ended tells it: the
        // listing's fetch is typed throughout, its reading is the document's, the installation
        // the disk's. Nothing is known of anything else.
        FailureReason step = FailureReason::other;
        try {
            DownloadPhase phase(downloads_, log, phaseLimit_);
            Bytes envelope;
            fetchInto("mac.json", envelopeLimit, phase, [&](std::span<const std::uint8_t> piece) {
                envelope.insert(envelope.end(), piece.begin(), piece.end());
                phase.listingArrived(static_cast<std::int64_t>(piece.size()));
            });
            step = FailureReason::document;
            const Listing next = parse(envelope);
            admissible(next, accepted);
            // Admitted at the same version means the very document already installed.
            if (accepted && accepted->version == next.version) {
                phase.planned(0, 0);
                dropCache();
                return next.version;
            }
            step = FailureReason::disk;
            install(next, accepted, baseline, status, phase);
            return next.version;
        } catch (const std::exception& failure) {
            // The installed release is used instead, once it is proven intact below; the launch
            // log keeps why, in the error's own text (an Error's what() is what a user is shown).
            logFailedPath(failure, log);
            const bool ours = dynamic_cast<const Error*>(&failure) != nullptr;
            const FailureReason reason =
                reasonOf(failure).value_or(ours ? step : FailureReason::other);
            log("production_update_unavailable reason=" + std::string(reasonName(reason)) +
                " detail=" + logQuoted(failure.what()));
        }

        const auto installed = readAccepted();
        recover(installed, baseline);
        verify(installed, baseline);
        const std::int64_t version = installed ? installed->version : 0;
        log("production_update_previous_coherent version=" + std::to_string(version));
        onFallback(version);
        return version;
    } catch (const std::exception& failure) {
        logFailedPath(failure, log);
        throw;
    }
}

}  // namespace velmora
