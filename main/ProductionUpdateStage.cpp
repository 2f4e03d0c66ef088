#include "main/ProductionUpdateStage.h"

namespace velmora {

UpdateStage productionUpdateStage(std::string origin, TransferSettings settings) {
    return [origin = std::move(origin), settings](const UpdateRequest& request) {
        ProductionGameUpdater updater(request.keyHex, request.game, request.state,
                                      request.cancelled, httpsFetcher(origin, settings));
        updater.observeDownloads(request.downloads);
        return updater.run(request.baseline, request.status, request.log, request.onFallback);
    };
}

}  // namespace velmora
