/*
 * Posting appends work to a list under the mutex and writes a byte to a pipe. The notifier on the
 * pipe's read end then calls runPending, which empties the pipe, takes the whole list and runs it.
 */
#include "main/MainQueue.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>

#include "platform/Error.h"

namespace velmora {

MainQueue::MainQueue() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw PlatformError("Cannot create the launcher’s work queue.");
    }
    wakeRead_ = Descriptor(ends[0]);
    wakeWrite_ = Descriptor(ends[1]);
    notifier_ = std::make_unique<QSocketNotifier>(wakeRead_.get(), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { runPending(); });
}

// The notifier goes before the pipe it watches.
MainQueue::~MainQueue() {
    notifier_.reset();
}

void MainQueue::post(std::function<void()> work) {
    {
        std::lock_guard guard(lock_);
        pending_.push_back(std::move(work));
    }
    // A full pipe already holds a wake-up; one is enough for everything queued.
    const char wake = 1;
    [[maybe_unused]] ssize_t ignored = ::write(wakeWrite_.get(), &wake, 1);
}

void MainQueue::runPending() {
    std::array<char, 256> drained;
    // Drained before the list is taken: a post landing in between leaves its byte in the pipe and
    // causes another round, so its work is not stranded.
    while (::read(wakeRead_.get(), drained.data(), drained.size()) > 0) {
    }
    std::vector<std::function<void()>> ready;
    {
        std::lock_guard guard(lock_);
        ready.swap(pending_);
    }
    // Run without the lock, so that work may itself post; what it posts waits for the next round.
    for (auto& work : ready) work();
}

}  // namespace velmora
