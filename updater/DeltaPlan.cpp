/*
 * Matches the new file's chunks by digest against the predecessor's and records the outcome as
 * steps in file order, which `fetches` then filters down to the ranges.
 */
#include "updater/DeltaPlan.h"

#include <unordered_map>

namespace velmora {

std::vector<DeltaPlan::Step> DeltaPlan::fetches() const {
    std::vector<Step> ranges;
    for (const auto& step : steps) {
        if (!step.copyFrom) ranges.push_back(step);
    }
    return ranges;
}

DeltaPlan planDelta(const ChunkIndex& target, const std::vector<Chunk>& predecessor) {
    std::unordered_map<std::string, const Chunk*> held;
    for (const auto& chunk : predecessor) held.try_emplace(chunk.sha256, &chunk);
    DeltaPlan plan;
    for (const auto& chunk : target.chunks) {
        const auto found = held.find(chunk.sha256);
        // The index is not trusted: a digest it pairs with another length copies nothing.
        if (found != held.end() && found->second->length == chunk.length) {
            plan.steps.push_back({chunk.offset, chunk.length, found->second->offset, chunk.sha256});
            plan.reusedBytes += chunk.length;
            continue;
        }
        plan.fetchedBytes += chunk.length;
        // This counts on the target's chunks lying end to end: missing chunks of 20 and 30 bytes
        // at offsets 100 and 120 become one range at 100 of length 50. After a copy, a new range
        // starts.
        if (!plan.steps.empty() && !plan.steps.back().copyFrom) {
            plan.steps.back().length += chunk.length;
        } else {
            plan.steps.push_back({chunk.offset, chunk.length, std::nullopt, {}});
        }
    }
    return plan;
}

}  // namespace velmora
