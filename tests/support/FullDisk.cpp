/*
 * Replaces only the write function of the table in force: each write first asks the shared State
 * whether the disk is full and is then either refused with ENOSPC or passed on. A test fills the
 * disk at a chosen write or at any moment with fill().
 */
#include "tests/support/FullDisk.h"

#include <cerrno>
#include <mutex>

namespace velmora::test {

// Checks may read on several threads at once; every member is guarded by `lock`.
struct FullDisk::State {
    std::mutex lock;
    std::size_t fullFrom = never;
    // Set by the write numbered fullFrom or by fill(), and nothing sets it back.
    bool full = false;
    std::size_t writes = 0;
    std::size_t refused = 0;

    // Whether the next write finds the disk full.
    bool refuses() {
        std::lock_guard guard(lock);
        full = full || writes++ == fullFrom;
        if (full) ++refused;
        return full;
    }
};

namespace {

FileCalls fullDiskTable(const std::shared_ptr<FullDisk::State>& state) {
    FileCalls calls = fileCalls();
    // The capture is evaluated before the assignment, so `inner` is the function below and not
    // this wrapper.
    calls.write = [state, inner = calls.write](int fd, const void* buffer, size_t size) -> ssize_t {
        if (state->refuses()) {
            errno = ENOSPC;
            return -1;
        }
        return inner(fd, buffer, size);
    };
    return calls;
}

std::shared_ptr<FullDisk::State> makeState(std::size_t fullFrom) {
    auto state = std::make_shared<FullDisk::State>();
    state->fullFrom = fullFrom;
    return state;
}

}  // namespace

FullDisk::FullDisk(std::size_t fullFrom)
    : state_(makeState(fullFrom)), scope_(fullDiskTable(state_)) {}

void FullDisk::fill() {
    std::lock_guard guard(state_->lock);
    // Takes effect with the next write that asks; one that already passed the check still
    // completes.
    state_->full = true;
}

std::size_t FullDisk::writes() const {
    std::lock_guard guard(state_->lock);
    return state_->writes;
}

std::size_t FullDisk::refused() const {
    std::lock_guard guard(state_->lock);
    return state_->refused;
}

}  // namespace velmora::test
