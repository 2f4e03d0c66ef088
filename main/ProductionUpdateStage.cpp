#include "main/ProductionUpdateStage.h"

namespace velmora {

UpdateStage productionUpdateStage(std::string origin, TransferSettings settings) {
    return [origin = std::move(origin), settings](const UpdateRequest& request) {
        const ProductionGameUpdater updater(request.keyHex, request.game, request.state,
                                            request.cancelled, httpsFetcher(origin, settings));
        return updater.run(request.baseline, request.status, request.log, request.onFallback);
    };
}

}  // namespace velmora
