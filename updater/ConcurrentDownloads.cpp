#include "updater/ConcurrentDownloads.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "updater/DownloadPhase.h"

namespace velmora {

namespace {

// Often enough for a smooth progress bar and a prompt answer to the user's cancellation.
constexpr std::chrono::milliseconds relayInterval{100};

// What the downloads and the calling thread share; every field is guarded by `lock`.
struct Shared {
    std::mutex lock;
    std::condition_variable changed;
    unsigned running = 0;
    // The first failure, of a download or of the calling thread's watch.
    std::exception_ptr failure;
    std::atomic<bool> failed{false};

    // Keeps the first failure; those that follow it are its consequences.
    void fail(std::exception_ptr what, DownloadPhase& phase) {
        std::lock_guard guard(lock);
        if (failure) return;
        failure = std::move(what);
        failed = true;
        phase.stopOthers();
    }
};

}  // namespace

void downloadConcurrently(std::size_t count, unsigned width, DownloadPhase& phase,
                          const ProductionGameUpdater::Cancelled& cancelled,
                          const std::function<void(std::size_t index)>& download) {
    Shared shared;
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t index; !shared.failed && (index = next.fetch_add(1)) < count;) {
            try {
                download(index);
            } catch (...) {
                shared.fail(std::current_exception(), phase);
            }
        }
        std::lock_guard guard(shared.lock);
        --shared.running;
        shared.changed.notify_all();
    };

    const auto threads = static_cast<unsigned>(std::min<std::size_t>(std::max(1u, width), count));
    shared.running = threads;
    std::vector<std::jthread> pool;
    for (unsigned i = 0; i < threads; ++i) pool.emplace_back(work);
    for (;;) {
        {
            std::unique_lock guard(shared.lock);
            if (shared.changed.wait_for(guard, relayInterval,
                                        [&] { return shared.running == 0; })) {
                break;
            }
        }
        phase.relay();
        if (shared.failed) continue;
        if (cancelled && cancelled()) {
            shared.fail(std::make_exception_ptr(ProductionGameUpdater::Invalid(
                            "Update cancelled.", FailureReason::cancelled)),
                        phase);
        } else if (phase.pastDeadline()) {
            shared.fail(std::make_exception_ptr(phase.timedOut()), phase);
        }
    }
    pool.clear();
    phase.relay();
    if (shared.failure) std::rethrow_exception(shared.failure);
}

}  // namespace velmora
