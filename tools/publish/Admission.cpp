// What the publisher holds against the launcher's admission of a listing, in the operator's words.
#include "tools/publish/Admission.h"

#include <algorithm>

#include "tools/publish/Command.h"
#include "tools/publish/Summary.h"

namespace velmora::publish {

namespace {

using Updater = ProductionGameUpdater;

// The launcher's refusal of a listing that cannot follow `over`, with the numbers and the way out.
std::string admissionRefusal(const Updater::Listing& next, const Updater::Listing& over) {
    const std::string version = std::to_string(next.version);
    const std::string published = std::to_string(over.version);
    // The lowest version that passes both version tests below: over a published 7, 6 is older, 7
    // is the same, and 8 is the first that is neither.
    const std::string above = std::to_string(over.version + 1);
    if (next.version < over.version) {
        return "Older update refused: version " + version + " is below the published version " +
               published + ". Publish this release as version " + above + " or above.";
    }
    if (next.version == over.version) {
        return "Changed payload at the same version: version " + version +
               " is already published with another listing, which launchers that hold it keep. "
               "Publish this release as version " +
               above + " or above.";
    }
    // With the lower and equal versions already answered, next is newer here, so its refusal is
    // put down to paths it leaves out.
    return "Incomplete cumulative update: version " + version + " leaves out paths that version " +
           published + " lists.";
}

}  // namespace

void requireAdmissible(const Updater::Listing& next,
                       const std::optional<Updater::Listing>& previous, bool force) {
    try {
        // With force the launchers' test is not run, so even an older version passes.
        if (!force) Updater::admissible(next, previous);
    } catch (const Updater::Invalid&) {
        throw Refused{admissionRefusal(next, *previous)};
    }
}

Updater::Listing readListingFile(const ListingReader& reader, const std::filesystem::path& path) {
    // readInputFile does not refuse an oversized file itself; it returns one byte more than the
    // limit, and the reader judges what it gets.
    const Bytes envelope = readInputFile(path, Updater::envelopeLimit);
    try {
        return reader.read(envelope);
    } catch (const Error& error) {
        refuse(wholePath(path) + " is not a listing signed with this key: " + error.text());
    }
}

void requireCapacity(const Bytes& document, std::size_t files, std::size_t removals) {
    const auto bytes = static_cast<std::int64_t>(document.size());
    if (bytes <= Updater::payloadLimit) return;
    // The average entry size, in whole bytes: 3000 bytes over 10 files and 2 removals give 250.
    // Counting at least one entry keeps an empty listing from dividing by zero.
    const auto perEntry =
        bytes / std::max<std::int64_t>(static_cast<std::int64_t>(files + removals), 1);
    // The estimate divides the limit by the average entry. That average can round down to 0, so it
    // is raised to 1 before it divides.
    refuse("the listing's document would be " + byteCount(bytes) + ", more than the " +
           byteCount(Updater::payloadLimit) + " launchers accept: it lists " +
           std::to_string(files) + " files and " + std::to_string(removals) + " removals, about " +
           byteCount(perEntry) +
           " each. A listing names every file that differs from the baseline, so a release over "
           "this baseline may differ from it in about " +
           std::to_string(Updater::payloadLimit / std::max<std::int64_t>(perEntry, 1)) +
           " files at most");
}

}  // namespace velmora::publish
