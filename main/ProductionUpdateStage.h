#pragma once

#include <string>

#include "main/UpdateStage.h"
#include "updater/Transfer.h"

namespace velmora {

// The update stage of a real launch: an update client over HTTPS from `origin`, created for the
// stage and released after it.
UpdateStage productionUpdateStage(std::string origin, TransferSettings settings = {});

}  // namespace velmora
