#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "files/Types.h"

namespace velmora {

// The fixed values of the update channel that every part of the update client relies on.
struct UpdateChannel {
    static constexpr std::string_view schema = "velmora.production-update.v1";
    static constexpr std::string_view baseline = "iron-tide-v41-20261115";
    static constexpr std::int64_t fileLimit = 67'108'864;
    static constexpr std::int64_t envelopeLimit = 2'097'152;
    static constexpr std::int64_t payloadLimit = 1'048'576;
    // The largest intent record, written or read.
    static constexpr std::int64_t journalLimit = 2'097'152;
    // The bits of a game file that no earlier release had.
    static constexpr std::uint16_t newFileMode = 0644;
    inline static const std::set<std::string> required{"engine.exe"};
};

// One file of a signed listing.
struct UpdateRow {
    std::string path;
    std::int64_t bytes = 0;
    std::string sha256;
    bool operator==(const UpdateRow&) const = default;
};

// A signed listing, verified and read.
struct UpdateListing {
    std::int64_t version = 0;
    std::vector<UpdateRow> files;
    std::vector<std::string> remove;
    Bytes payload;
    Bytes envelope;

    // File paths in document order, then removal paths in document order.
    std::vector<std::string> paths() const;
};

// One change of one game file, as the journal records it.
struct UpdateChange {
    std::string path;
    std::optional<std::string> oldSHA;
    std::optional<std::string> newSHA;
    std::uint16_t mode = 0644;
    bool operator==(const UpdateChange&) const = default;
};

// The journal's plan of one transaction.
struct UpdateIntent {
    std::optional<std::string> priorEnvelopeSHA;
    std::string incomingEnvelopeSHA;
    std::vector<UpdateChange> changes;
    // A repair's plan: its changes bring the game folder back to the release that was accepted
    // when it began, which priorEnvelopeSHA names (absent at the baseline). It has no incoming
    // envelope, and incomingEnvelopeSHA is empty.
    bool repair = false;
    bool operator==(const UpdateIntent&) const = default;
};

}  // namespace velmora
