// The update client: the interface the launch calls, over its three parts, and the update stage.
// The game never starts from an unverified state: every way out of run that returns a version has
// just verified the installed files.
#include "updater/ProductionGameUpdater.h"

#include <nlohmann/json.hpp>

#include "files/SafeFiles.h"
#include "files/Sha256.h"
#include "platform/LogText.h"
#include "updater/Admission.h"
#include "updater/Document.h"
#include "updater/DownloadCache.h"
#include "updater/FailureTable.h"
#include "updater/Hex.h"
#include "updater/Journal.h"
#include "updater/Leftovers.h"
#include "updater/Recovery.h"
#include "updater/Repair.h"
#include "updater/Transaction.h"
#include "updater/Verification.h"

namespace velmora {

namespace {

void logCauses(const std::exception& failure, const TextCallback& log) {
    if (!log) return;
    for (const auto& line : causeLines(failure)) log(line);
}

// The listing in the journal, where one is there and still reads; the leftover sweep looks in its
// folders too, and recovery, not the sweep, says what is wrong with one that does not read.
std::optional<UpdateListing> journalListing(const UpdateContext& context) {
    try {
        if (const auto journal = Journal(context.folders.root()).open()) {
            if (const auto bytes = readWhole(Place(*journal, std::string(Journal::incomingName)),
                                             UpdateChannel::envelopeLimit)) {
                return context.reader.parse(*bytes);
            }
        }
    } catch (const Error&) {
    }
    return std::nullopt;
}

void sweep(UpdateContext& context, const std::optional<UpdateListing>& accepted) {
    const auto journaled = journalListing(context);
    std::vector<const UpdateListing*> listings;
    for (const auto* listing : {&accepted, &journaled}) {
        if (*listing) listings.push_back(&**listing);
    }
    sweepLeftovers(context, listings);
}

std::optional<UpdateListing> readAcceptedIn(const Folder& state, const EnvelopeReader& reader) {
    const auto stored =
        readWhole(Place(state, Location(UpdaterFolders::rootName) / Journal::acceptedName),
                  UpdateChannel::envelopeLimit);
    if (!stored) return std::nullopt;
    // Verified again on every read: the file is only as trustworthy as its signature.
    return reader.parse(*stored);
}

}  // namespace

ProductionGameUpdater::ProductionGameUpdater(std::string_view keyHex, Location game, Folder state,
                                             Cancelled cancelled, Fetcher fetcher)
    : reader_(keyHex),
      downloader_(std::move(fetcher)),
      game_(std::move(game)),
      state_(std::move(state)),
      cancelled_(std::move(cancelled)) {}

Bytes ProductionGameUpdater::unhex(std::string_view text, std::size_t length) {
    return velmora::unhex(text, length);
}

std::string ProductionGameUpdater::hex(std::span<const std::uint8_t> bytes) {
    return lowercaseHex(bytes);
}

std::string ProductionGameUpdater::sha(std::span<const std::uint8_t> data) {
    return velmora::sha(data);
}

nlohmann::json ProductionGameUpdater::fields(const Bytes& data,
                                             const std::set<std::string>& expected) {
    return exactFields(data, expected);
}

ProductionGameUpdater::Listing ProductionGameUpdater::parseDocument(const Bytes& payload,
                                                                    const Bytes& envelope) {
    return readDocument(payload, envelope);
}

std::optional<std::int64_t> ProductionGameUpdater::number(const nlohmann::json* value,
                                                          std::int64_t low, std::int64_t high) {
    return wholeNumber(value, low, high);
}

bool ProductionGameUpdater::safe(std::string_view path) {
    return safeUpdatePath(path);
}

void ProductionGameUpdater::admissible(const Listing& next, const std::optional<Listing>& over) {
    velmora::admissible(next, over);
}

std::optional<FileStatus> ProductionGameUpdater::plain(const Location& location) {
    const auto status = inspect(Place::atPath(location));
    if (!status) return std::nullopt;
    return fileStatus(*status);
}

std::optional<FileStatus> ProductionGameUpdater::regular(const Location& location) {
    const auto status = inspectRegular(Place::atPath(location));
    if (!status) return std::nullopt;
    return fileStatus(*status);
}

bool ProductionGameUpdater::directory(const Location& location, bool create) {
    const Place place = Place::atPath(location);
    if (!create) return isFolder(place);
    ensureFolder(place);
    return true;
}

Location ProductionGameUpdater::target(std::string_view path, bool createParents) {
    // Refused before the disk is looked at.
    if (!safeUpdatePath(path)) throw Invalid("Unsafe update path.");
    return folders(UpdaterFolders::Root::unused).gameFile(path, createParents).location();
}

std::optional<Bytes> ProductionGameUpdater::read(const Location& location, std::int64_t limit) {
    return readWhole(Place::atPath(location), limit);
}

void ProductionGameUpdater::atomic(const Bytes& data, const Location& at, std::uint16_t mode) {
    writeAtomically(Place::atPath(at), data, mode);
}

void ProductionGameUpdater::removeFile(const Location& location) {
    unlinkFile(Place::atPath(location));
}

void ProductionGameUpdater::syncDirectory(const Location& folder) {
    syncFolder(Place::atPath(folder));
}

std::string ProductionGameUpdater::fileSHA(const Location& location) {
    return hashFile(Place::atPath(location));
}

void ProductionGameUpdater::verify(const std::optional<Listing>& accepted, const Pins& baseline) {
    auto held = folders(UpdaterFolders::Root::unused);
    verifyRelease(accepted, baseline, held, digests_, {}, checks_);
}

Location ProductionGameUpdater::current() const {
    return root() / Journal::acceptedName;
}

Location ProductionGameUpdater::transaction() const {
    return root() / Journal::folderName;
}

Location ProductionGameUpdater::area(std::string_view prefix, std::size_t index) const {
    return transaction() / Journal::area(prefix, index);
}

void ProductionGameUpdater::discardTransaction() {
    Journal(folders(UpdaterFolders::Root::created).root()).discard();
}

Bytes ProductionGameUpdater::encode(const Intent& intent) {
    return encodeIntent(intent);
}

ProductionGameUpdater::Intent ProductionGameUpdater::decode(const Bytes& data) {
    return decodeIntent(data);
}

void ProductionGameUpdater::install(const Listing& incoming, const std::optional<Listing>& over,
                                    const Pins& baseline, const TextCallback& status) {
    auto held = folders(UpdaterFolders::Root::created);
    UpdateContext context{held, digests_, reader_, baseline, {}, checks_};
    auto phase = downloader_.phase(status, {});
    Transaction(context, downloader_, cancelled_).run(incoming, over, status, phase);
}

void ProductionGameUpdater::recover(const std::optional<Listing>& accepted, const Pins& baseline) {
    auto held = folders(UpdaterFolders::Root::created);
    UpdateContext context{held, digests_, reader_, baseline, {}, checks_};
    recoverTransaction(context, accepted);
}

void ProductionGameUpdater::removeLeftovers(const Pins& baseline, const TextCallback& log) {
    auto held = folders(UpdaterFolders::Root::created);
    UpdateContext context{held, digests_, reader_, baseline, log, checks_};
    sweep(context, readAcceptedIn(state_, reader_));
}

bool ProductionGameUpdater::isStagingName(std::string_view name) {
    return velmora::isStagingName(name);
}

std::optional<ProductionGameUpdater::Listing> ProductionGameUpdater::readAccepted() const {
    return readAcceptedIn(state_, reader_);
}

std::int64_t ProductionGameUpdater::run(const Pins& baseline, const TextCallback& status,
                                        const TextCallback& log,
                                        const std::function<void(std::int64_t)>& onFallback) {
    try {
        auto held = folders(UpdaterFolders::Root::created);
        return runHeld(held, baseline, status, log, onFallback);
    } catch (const Error& failure) {
        logCauses(failure, log);
        throw;
    }
}

std::int64_t ProductionGameUpdater::runHeld(UpdaterFolders& held, const Pins& baseline,
                                            const TextCallback& status, const TextCallback& log,
                                            const std::function<void(std::int64_t)>& onFallback) {
    UpdateContext context{held, digests_, reader_, baseline, log, checks_};
    const auto accepted = readAccepted();
    sweep(context, accepted);
    proveInstalled(context, accepted);

    // Where an error of ours carries no reason of its own, the step it ended tells it: the
    // listing's fetch is typed throughout, its reading is the document's, the installation the
    // disk's. Nothing is known of anything else.
    FailureReason step = FailureReason::other;
    try {
        auto phase = downloader_.phase(status, log);
        const Bytes envelope = downloader_.listing(phase, cancelled_);
        step = FailureReason::document;
        const Listing next = reader_.parse(envelope);
        velmora::admissible(next, accepted);
        // Admitted at the same version means the very document already installed.
        if (accepted && accepted->version == next.version) {
            phase.planned(0, 0);
            DownloadCache::drop(held.root());
            return next.version;
        }
        step = FailureReason::disk;
        Transaction(context, downloader_, cancelled_).run(next, accepted, status, phase);
        return next.version;
    } catch (const Error& failure) {
        // The installed release is used instead, once it is proven intact below; the launch log
        // keeps why, in the error's own text. Anything that is no error of the updater or the
        // platform (memory exhausted, a fault of the program) ends the stage instead.
        logCauses(failure, log);
        const FailureReason reason = classify(failure).reason.value_or(step);
        log("production_update_unavailable reason=" + std::string(reasonName(reason)) +
            " detail=" + logQuoted(failure.text()));
        if (unavailable_) {
            // Before the listing was read, the listing's fetch is what failed.
            const bool listing = step == FailureReason::other;
            unavailable_({.reason = reason,
                          .unreachable = listing && unreachable(failure),
                          .explanation = explanation(failure, reason)});
        }
    }

    const auto installed = readAccepted();
    proveInstalled(context, installed);
    const std::int64_t version = installed ? installed->version : 0;
    log("production_update_previous_coherent version=" + std::to_string(version));
    onFallback(version);
    return version;
}

void ProductionGameUpdater::proveInstalled(UpdateContext& context,
                                           const std::optional<Listing>& installed) {
    try {
        recoverTransaction(context, installed);
        context.verify(installed);
    } catch (const Error&) {
        if (context.differingPath && damaged_) damaged_(*context.differingPath);
        throw;
    }
}

std::int64_t ProductionGameUpdater::repair(const Pins& baseline, const TextCallback& status,
                                           const TextCallback& log) {
    try {
        auto held = folders(UpdaterFolders::Root::created);
        UpdateContext context{held, digests_, reader_, baseline, log, checks_};
        const auto accepted = readAccepted();
        sweep(context, accepted);
        try {
            recoverTransaction(context, accepted);
        } catch (const Error&) {
            if (!context.differingPath) throw;
            // The journal brings the game folder to neither release; the repair closes it and
            // fetches whatever the accepted release needs.
            Journal(held.root()).discard();
        }
        return Repair(context, downloader_, cancelled_).run(accepted, status);
    } catch (const Error& failure) {
        logCauses(failure, log);
        if (log) log("repair_stopped detail=" + logQuoted(failure.text()));
        throw;
    }
}

}  // namespace velmora
