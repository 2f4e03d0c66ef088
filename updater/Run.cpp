// The update stage: bring the game to the newest admissible signed release or, when that cannot
// be done, prove that the release already installed is intact. The game never starts from an
// unverified state: every way out that returns a version has just verified the installed files.
#include <cstring>
#include <string>

#include "updater/DownloadPhase.h"
#include "updater/ProductionGameUpdater.h"
#include "updater/Text.h"

namespace velmora {

namespace {

// What the user does not see goes to the launch log: a failed installed-file check names the
// first path that differs, and a failed system call of the file layer its step, path and errno.
void logCause(const Error& failure, const ProductionGameUpdater::TextCallback& log) {
    const auto* invalid = dynamic_cast<const ProductionGameUpdater::Invalid*>(&failure);
    if (invalid && invalid->path) {
        log("production_update_verification_failed path=" + logQuoted(*invalid->path));
    }
    const auto cause = fileCauseOf(failure);
    if (cause && cause->error != 0) {
        const char* name = ::strerrorname_np(cause->error);
        log("production_update_file_failure step=" + std::string(stepName(cause->step)) +
            " path=" + logQuoted(cause->path.string()) +
            " errno=" + (name ? std::string(name) : std::to_string(cause->error)));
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
        } catch (const Error& failure) {
            // The installed release is used instead, once it is proven intact below; the launch
            // log keeps why, in the error's own text. Anything that is no error of the updater or
            // the platform (memory exhausted, a fault of the program) ends the stage instead.
            logCause(failure, log);
            const FailureReason reason = reasonOf(failure).value_or(step);
            log("production_update_unavailable reason=" + std::string(reasonName(reason)) +
                " detail=" + logQuoted(failure.text()));
        }

        const auto installed = readAccepted();
        recover(installed, baseline);
        verify(installed, baseline);
        const std::int64_t version = installed ? installed->version : 0;
        log("production_update_previous_coherent version=" + std::to_string(version));
        onFallback(version);
        return version;
    } catch (const Error& failure) {
        logCause(failure, log);
        throw;
    }
}

}  // namespace velmora
