#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace velmora {

// How many checks run at once: one per core this process may use, at most eight.
unsigned checkWorkers();

// Runs check(i) for every i of `order` on up to `workers` threads. Every check may fail by
// throwing; the failure reported is always the one of the lowest index, whatever the threads'
// timing, and no check above a known failure is started. `order` only sets which index is
// started first (largest work first keeps the threads evenly busy).
void runChecks(const std::vector<std::size_t>& order, unsigned workers,
               const std::function<void(std::size_t index)>& check);

}  // namespace velmora
