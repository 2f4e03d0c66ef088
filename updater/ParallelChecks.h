#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "files/Links.h"

namespace velmora {

// How many checks run at once: one per core this process may use, as many as the memory the
// checks may hold at once allows (each reads through a buffer of 128 KiB; 32 MiB in all).
unsigned checkWorkers();

// Runs check(i) for every i below `count` on up to `workers` threads, lowest index first, or in
// the order `startOrder` gives, a permutation of the indices (the longest checks first keep the
// last thread from running alone). Every check may fail by throwing; the failure reported is
// always the one of the lowest index, whatever the threads' timing and the order, and no check
// above a known failure is started. That index is told to `failedAt`, when given, before its
// failure is rethrown. With `relay`, the calling thread only calls it, every 0.1 s while the
// checks run and once when they have ended, so that what they report reaches the caller on its
// own thread.
void runChecks(std::size_t count, unsigned workers,
               const std::function<void(std::size_t index)>& check,
               const std::function<void(std::size_t index)>& failedAt = {},
               const std::function<void()>& relay = {},
               const std::vector<std::size_t>& startOrder = {});

// The files' indices, the largest first, as a start order that leaves no large file to one thread
// at the end; a slot without a file counts as empty.
std::vector<std::size_t> largestFirst(const std::vector<std::optional<InspectedFile>>& files);

}  // namespace velmora
