/*
 * Runs numbered checks on threads that draw positions from one shared counter, and reports the
 * failure of the lowest index whatever the timing. Without a relay the calling thread works too;
 * with one it only relays until the workers have ended. A failure is rethrown once the pool is
 * joined.
 */
#include "updater/ParallelChecks.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

namespace velmora {

namespace {

constexpr std::chrono::milliseconds relayInterval{100};
// What the checks may hold at once: each reads through a buffer of its own.
constexpr std::size_t checksMemory = 32u << 20;
constexpr std::size_t checkMemory = 128u << 10;

}  // namespace

unsigned checkWorkers() {
    cpu_set_t usable;
    CPU_ZERO(&usable);
    const int cores = ::sched_getaffinity(0, sizeof usable, &usable) == 0 ? CPU_COUNT(&usable) : 1;
    // 32 MiB over 128 KiB caps this at 256; a failed affinity call counts as one core.
    return static_cast<unsigned>(
        std::clamp(cores, 1, static_cast<int>(checksMemory / checkMemory)));
}

void runChecks(std::size_t count, unsigned workers,
               const std::function<void(std::size_t index)>& check,
               const std::function<void(std::size_t index)>& failedAt,
               const std::function<void()>& relay, const std::vector<std::size_t>& startOrder) {
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> firstFailure{std::numeric_limits<std::size_t>::max()};
    std::mutex failureLock;
    std::exception_ptr failure;

    std::mutex doneLock;
    std::condition_variable workerEnded;
    unsigned running = 0;
    auto work = [&] {
        for (std::size_t position; (position = next.fetch_add(1)) < count;) {
            const std::size_t index = startOrder.empty() ? position : startOrder[position];
            // Only indices above the lowest failure so far are skipped: after a failure at 7,
            // index 3 still runs, since it may fail and replace it.
            if (index > firstFailure.load()) continue;
            try {
                check(index);
            } catch (...) {
                std::lock_guard lock(failureLock);
                // Compared under the lock, as another thread may have recorded a lower index while
                // this check ran.
                if (index < firstFailure.load()) {
                    firstFailure = index;
                    failure = std::current_exception();
                }
            }
        }
        // The count is a plain integer, so workers lower it under the lock the relaying thread
        // tests it with.
        const std::lock_guard lock(doneLock);
        --running;
        workerEnded.notify_all();
    };

    const unsigned threads =
        std::max(1u, std::min<unsigned>(workers, static_cast<unsigned>(count)));
    std::vector<std::jthread> pool;
    if (!relay) {
        running = threads;
        for (unsigned i = 1; i < threads; ++i) pool.emplace_back(work);
        work();
    } else {
        // The calling thread only relays, so that what it tells is told on its own thread.
        running = threads;
        for (unsigned i = 0; i < threads; ++i) pool.emplace_back(work);
        std::unique_lock lock(doneLock);
        while (!workerEnded.wait_for(lock, relayInterval, [&] { return running == 0; })) {
            // Released while relaying, so that a slow relay does not hold up workers that are
            // ending.
            lock.unlock();
            relay();
            lock.lock();
        }
    }
    // Joins the threads, so that the failure can be read below without its lock.
    pool.clear();
    if (relay) relay();
    if (!failure) return;
    if (failedAt) failedAt(firstFailure.load());
    std::rethrow_exception(failure);
}

std::vector<std::size_t> largestFirst(const std::vector<std::optional<InspectedFile>>& files) {
    const auto size = [&](std::size_t index) {
        return files[index] ? files[index]->status().size : 0;
    };
    std::vector<std::size_t> order(files.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Stable, so files of equal size keep index order: sizes 5, 9, 5 give 1, 0, 2.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return size(a) > size(b); });
    return order;
}

}  // namespace velmora
