#pragma once

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "updater/FailureReason.h"

namespace velmora {

// What any failure of the download side means for the update, decided in this one place.
struct FailureClass {
    // Why, as the launch log names it; nothing when the error tells nothing of its own.
    std::optional<FailureReason> reason;
    // A download that this ends keeps what arrived, so that the next attempt continues it: the
    // bytes were right as far as they came. A refused answer or wrong bytes keep nothing.
    bool keepsPartial = false;
    // A file built from its predecessor that this ends gives way to the whole file, and a resumed
    // download to one from the first byte, once: only a refusal or doubt about the bytes, which a
    // fresh whole download may not meet. The user's stop, a lost line or a failing disk would meet
    // the fresh download just the same.
    bool wholeMayDoBetter = false;
};

FailureClass classify(const std::exception& error);

// What went wrong, in plain words for the player: empty for the user's own cancellation.
std::string explanation(const std::exception& error, FailureReason reason);

// Whether a failure to fetch the listing means the update server could not be reached at all.
bool unreachable(const std::exception& error);

// The launch-log lines that say what the user is not shown: for a failure of the file layer, its
// step, path and errno (when a system call reported one).
std::vector<std::string> causeLines(const std::exception& error);

}  // namespace velmora
