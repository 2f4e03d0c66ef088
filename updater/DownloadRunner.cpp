/*
 * Works through a number of downloads on a few worker threads while the calling thread relays
 * progress and looks for reasons to stop. Workers draw indexes from one shared counter, and both
 * sides report to one Stop, which keeps the first reason. The calling thread joins the workers
 * before it reads that reason and returns or throws.
 */
#include "updater/DownloadRunner.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora {

namespace {

enum class StopReason { none, cancelled, stalled, failed };

// The one stop of a run and why it came; the first reason recorded is the one that counts.
class Stop {
  public:
    void request(StopReason reason, std::exception_ptr failure = nullptr) {
        {
            const std::lock_guard guard(lock_);
            if (reason_ != StopReason::none) return;
            reason_ = reason;
            failure_ = std::move(failure);
        }
        // The reason is already recorded here, so whoever sees the stop finds its cause. The lock
        // is released first because request_stop runs registered stop callbacks on this thread.
        source_.request_stop();
    }
    std::stop_token token() const { return source_.get_token(); }
    bool requested() const { return source_.stop_requested(); }
    // Only once every download has ended.
    StopReason reason() const { return reason_; }
    const std::exception_ptr& failure() const { return failure_; }

  private:
    std::mutex lock_;
    StopReason reason_ = StopReason::none;
    std::exception_ptr failure_;
    std::stop_source source_;
};

Invalid cancelledError() {
    return Invalid("Update cancelled.", FailureReason::cancelled);
}

}  // namespace

void DownloadRunner::run(std::size_t count, const Download& download) {
    if (cancelled_ && cancelled_()) throw cancelledError();
    if (count == 0) return;

    Stop stop;
    std::atomic<std::size_t> next{0};
    std::mutex lock;
    std::condition_variable ended;
    // Set before a thread starts, so the wait below cannot see zero early; width 8 with 3
    // downloads gives 3.
    unsigned running = static_cast<unsigned>(std::min<std::size_t>(width_, count));
    const auto work = [&] {
        for (;;) {
            if (stop.requested()) break;
            // Each index goes to one worker. The counter may pass count: 3 downloads on 2 workers
            // leave it at 5.
            const std::size_t index = next.fetch_add(1);
            if (index >= count) break;
            if (cancelled_ && cancelled_()) {
                stop.request(StopReason::cancelled);
                break;
            }
            try {
                download(index, stop.token());
            } catch (...) {
                // An exception leaving a thread's function would end the process, so it is kept
                // here and rethrown by run.
                stop.request(StopReason::failed, std::current_exception());
            }
        }
        const std::lock_guard guard(lock);
        --running;
        ended.notify_all();
    };

    {
        // Leaving this scope joins the workers, so none still uses the locals above and the reason
        // can be read below without the lock.
        std::vector<std::jthread> workers;
        for (unsigned i = running; i > 0; --i) workers.emplace_back(work);
        for (;;) {
            {
                std::unique_lock guard(lock);
                if (ended.wait_for(guard, DownloadRunner::relayInterval,
                                   [&] { return running == 0; }))
                    break;
            }
            phase_.relay();
            if (cancelled_ && cancelled_()) {
                stop.request(StopReason::cancelled);
            } else if (phase_.stalled()) {
                stop.request(StopReason::stalled);
            }
        }
    }
    phase_.relay();
    // A cancellation that came while the last downloads ended is seen all the same: the relay may
    // not have looked since.
    if (cancelled_ && cancelled_()) stop.request(StopReason::cancelled);
    switch (stop.reason()) {
        case StopReason::none:
            return;
        case StopReason::cancelled:
            throw cancelledError();
        case StopReason::stalled:
            throw phase_.stalledError();
        case StopReason::failed:
            std::rethrow_exception(stop.failure());
    }
}

}  // namespace velmora
