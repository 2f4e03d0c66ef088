/*
 * Builds a closure that, for each request, creates fetchers and an updater, attaches the request's
 * observers, and then repairs, updates or does both. The observers are attached first because both
 * steps may report to them.
 */
#include "main/ProductionUpdateStage.h"

#include "updater/HttpsFetchers.h"
#include "updater/ProductionGameUpdater.h"

namespace velmora {

UpdateStage productionUpdateStage(std::string origin, TransferSettings settings) {
    return [origin = std::move(origin), settings](const UpdateRequest& request) {
        auto fetchers = httpsFetchers(origin, settings);
        ProductionGameUpdater updater(request.keyHex, request.game, request.state,
                                      request.cancelled, std::move(fetchers.whole));
        updater.fetchRanges(std::move(fetchers.ranges));
        updater.observeDownloads(request.downloads);
        updater.observeChecks(request.checks);
        updater.observeUnavailable(request.onUnavailable);
        updater.observeDamage(request.onDamage);
        // With repairFirst the repair's version is dropped and the run below answers; with
        // repairOnly that version is the answer and no run follows.
        if (request.work != UpdateWork::update) {
            const std::int64_t repaired =
                updater.repair(request.baseline, request.status, request.log);
            // An exception from the repair skips this call and the update.
            if (request.onRepaired) request.onRepaired();
            if (request.work == UpdateWork::repairOnly) return repaired;
        }
        // The same updater, so that the update does not read again what the repair proved.
        return updater.run(request.baseline, request.status, request.log, request.onFallback);
    };
}

}  // namespace velmora
