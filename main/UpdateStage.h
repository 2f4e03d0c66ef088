#pragma once

#include <cstdint>
#include <functional>

#include "files/Folder.h"
#include "updater/UpdateInterfaces.h"

namespace velmora {

// What the update stage is asked to do: bring the game up to date, first repair the game files
// on the player's word, or only repair them.
enum class UpdateWork { update, repairFirst, repairOnly };

// Everything the launch sequence hands to its update stage.
struct UpdateRequest {
    std::string keyHex;
    Location game;
    // The state folder as the launch holds it: the update stage works beneath it.
    const Folder& state;
    Cancelled cancelled;
    const Pins& baseline;
    TextCallback status;
    TextCallback log;
    std::function<void(std::int64_t)> onFallback;
    // Progress of the files the update downloads, on the calling thread.
    DownloadObserver downloads;
    // Progress of every check of the installed files, on the calling thread.
    CheckObserver checks;
    // Why the stage fell back, when it could not install the update; may be empty.
    std::function<void(const UpdateUnavailable&)> onUnavailable;
    UpdateWork work = UpdateWork::update;
    // Told, before the stage fails, the first path at which the installed files differ from the
    // trusted release in a way that a repair may mend.
    std::function<void(const std::string& path)> onDamage = {};
    // Told once a repair asked for has verified the game files, before the update goes on.
    std::function<void()> onRepaired = {};
};

// Creates the update client for one launch, runs it, and answers the version that is ready.
using UpdateStage = std::function<std::int64_t(const UpdateRequest&)>;

}  // namespace velmora
