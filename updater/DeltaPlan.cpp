/*
 * Turns two chunk lists into an ordered list of copies and fetches. planDelta walks the target
 * once and hands each chunk to take, where the choice between copy and fetch is made and the byte
 * totals grow. refineDelta runs the same step over finer chunks and leaves the copies already
 * planned alone. edgeChunks and unusedChunks only read a plan. Steps are appended in file order,
 * and both the joining of fetches and the searches by offset rely on that order.
 */
#include "updater/DeltaPlan.h"

#include <algorithm>
#include <set>
#include <unordered_map>

namespace velmora {

std::vector<DeltaPlan::Step> DeltaPlan::fetches() const {
    std::vector<Step> ranges;
    for (const auto& step : steps) {
        if (!step.copyFrom) ranges.push_back(step);
    }
    return ranges;
}

namespace {

using Held = std::unordered_map<std::string, const Chunk*>;

Held byDigest(const std::vector<Chunk>& chunks) {
    Held held;
    // try_emplace keeps the first chunk of a repeated digest. The map points into `chunks`, so
    // that vector must outlive it unchanged.
    for (const auto& chunk : chunks) held.try_emplace(chunk.sha256, &chunk);
    return held;
}

// Adds `chunk` to the plan: copied where `held` has its digest, fetched otherwise, a fetch joined
// to one just before it.
void take(DeltaPlan& plan, const Chunk& chunk, const Held& held) {
    const auto found = held.find(chunk.sha256);
    // The index is not trusted: a digest it pairs with another length copies nothing.
    if (found != held.end() && found->second->length == chunk.length) {
        plan.steps.push_back({chunk.offset, chunk.length, found->second->offset, chunk.sha256});
        plan.reusedBytes += chunk.length;
        return;
    }
    plan.fetchedBytes += chunk.length;
    // Only the last step is looked at and offsets are not compared, so chunks must come in order
    // without gaps: 100 bytes at 0, then 50 at 100, become one fetch of 150 at 0. Copies stay
    // separate because each carries its own digest.
    if (!plan.steps.empty() && !plan.steps.back().copyFrom) {
        plan.steps.back().length += chunk.length;
    } else {
        plan.steps.push_back({chunk.offset, chunk.length, std::nullopt, {}});
    }
}

// The number of the chunk of `target` that starts at `offset`.
std::size_t chunkAt(const ChunkIndex& target, std::int64_t offset) {
    // The binary search needs chunks sorted by offset. An offset beyond the last chunk's start
    // gives the chunk count.
    const auto found =
        std::lower_bound(target.chunks.begin(), target.chunks.end(), offset,
                         [](const Chunk& chunk, std::int64_t at) { return chunk.offset < at; });
    return static_cast<std::size_t>(found - target.chunks.begin());
}

}  // namespace

DeltaPlan planDelta(const ChunkIndex& target, const std::vector<Chunk>& predecessor) {
    const Held held = byDigest(predecessor);
    DeltaPlan plan;
    for (const auto& chunk : target.chunks) take(plan, chunk, held);
    return plan;
}

std::vector<std::size_t> edgeChunks(const DeltaPlan& plan, const ChunkIndex& target) {
    std::vector<std::size_t> edges;
    for (const auto& step : plan.fetches()) {
        const std::size_t first = chunkAt(target, step.offset);
        // The chunk before the one that starts at the range's end. With chunks at 0, 100 and 250,
        // a range of 150 from 100 ends at 250, chunk 2, so its last is 1.
        const std::size_t last = chunkAt(target, step.offset + step.length) - 1;
        if (edges.empty() || edges.back() != first) edges.push_back(first);
        if (last != first) edges.push_back(last);
    }
    return edges;
}

std::vector<Chunk> unusedChunks(const DeltaPlan& plan, const std::vector<Chunk>& predecessor) {
    std::set<std::int64_t> used;
    for (const auto& step : plan.steps) {
        if (step.copyFrom) used.insert(*step.copyFrom);
    }
    std::vector<Chunk> unused;
    for (const auto& chunk : predecessor) {
        // Use is judged by starting offset, so a later duplicate of a copied chunk still counts as
        // unused.
        if (!used.contains(chunk.offset)) unused.push_back(chunk);
    }
    return unused;
}

DeltaPlan refineDelta(const DeltaPlan& plan, const ChunkIndex& target,
                      const std::map<std::int64_t, std::vector<Chunk>>& finer,
                      const std::vector<Chunk>& held) {
    const Held heldFiner = byDigest(held);
    // An empty map makes take fetch the chunk, while still joining it to a fetch before it and
    // counting its bytes.
    const Held none;
    DeltaPlan refined;
    for (const auto& step : plan.steps) {
        if (step.copyFrom) {
            refined.steps.push_back(step);
            refined.reusedBytes += step.length;
            continue;
        }
        // One fetch step may span several joined chunks, so it is taken apart again into the
        // target's chunks.
        for (std::size_t number = chunkAt(target, step.offset);
             number < target.chunks.size() &&
             target.chunks[number].offset < step.offset + step.length;
             ++number) {
            const Chunk& chunk = target.chunks[number];
            const auto parts = finer.find(chunk.offset);
            if (parts == finer.end()) {
                take(refined, chunk, none);
                continue;
            }
            // The parts' offsets must be positions in the whole new file, since take writes them
            // into the steps unchanged.
            for (const auto& part : parts->second) take(refined, part, heldFiner);
        }
    }
    return refined;
}

}  // namespace velmora
