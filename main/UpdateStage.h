#pragma once

#include <cstdint>
#include <functional>

#include "updater/ProductionGameUpdater.h"

namespace velmora {

// Everything the launch sequence hands to its update stage.
struct UpdateRequest {
    std::string keyHex;
    Location game;
    Location state;
    ProductionGameUpdater::Cancelled cancelled;
    const Pins& baseline;
    ProductionGameUpdater::TextCallback status;
    ProductionGameUpdater::TextCallback log;
    std::function<void(std::int64_t)> onFallback;
    // Progress of the files the update downloads, on the calling thread.
    ProductionGameUpdater::DownloadObserver downloads;
};

// Creates the update client for one launch, runs it, and answers the version that is ready.
using UpdateStage = std::function<std::int64_t(const UpdateRequest&)>;

}  // namespace velmora
