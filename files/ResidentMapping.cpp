#include "files/ResidentMapping.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <mutex>

#include "files/FileCalls.h"

namespace velmora {

namespace {

// The view this thread is reading, if any. A bus error is delivered to the thread that touched
// the page, so each thread needs only its own.
thread_local std::uint8_t* guardedStart = nullptr;
thread_local std::size_t guardedLength = 0;
thread_local volatile std::sig_atomic_t guardedLost = 0;

struct sigaction previousAction {};
std::uintptr_t pageBytes = 0;

void onBusError(int signal, siginfo_t* info, void* context) {
    auto* address = static_cast<std::uint8_t*>(info->si_addr);
    std::uint8_t* end = guardedStart + guardedLength;
    if (guardedStart != nullptr && address >= guardedStart && address < end) {
        auto* from = guardedStart + ((address - guardedStart) & ~(pageBytes - 1));
        if (::mmap(from, static_cast<std::size_t>(end - from), PROT_READ,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
            guardedLost = 1;
            return;
        }
    }
    // Not ours, or no zeros to put there: what would have happened without us.
    if ((previousAction.sa_flags & SA_SIGINFO) != 0) {
        previousAction.sa_sigaction(signal, info, context);
    } else if (previousAction.sa_handler != SIG_DFL && previousAction.sa_handler != SIG_IGN) {
        previousAction.sa_handler(signal);
    } else {
        // The faulting access runs again on return and meets the default action.
        ::signal(SIGBUS, SIG_DFL);
    }
}

void guardOnce() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        pageBytes = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        struct sigaction action {};
        action.sa_sigaction = onBusError;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, &previousAction);
    });
}

}  // namespace

ResidentMapping::ResidentMapping(int file, std::size_t length) {
    guardOnce();
    // One mapping for the whole file: making and removing one a window would queue every check
    // on the process's lock of its address space.
    void* start = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, file, 0);
    if (start == MAP_FAILED) return;
    start_ = static_cast<std::uint8_t*>(start);
    length_ = length;
    guardedLost = 0;
    guardedStart = start_;
    guardedLength = length_;
}

ResidentMapping::~ResidentMapping() {
    if (start_ == nullptr) return;
    guardedStart = nullptr;
    guardedLength = 0;
    ::munmap(start_, length_);
}

std::span<const std::uint8_t> ResidentMapping::window(std::size_t offset) {
    if (!filled_.empty()) {
        ::madvise(filled_.data(), filled_.size(), MADV_DONTNEED);
        filled_ = {};
    }
    const std::span<std::uint8_t> wanted(start_ + offset, std::min(windowBytes, length_ - offset));
    if (fileCalls().fillResident(wanted.data(), wanted.size()) != 0) return {};
    filled_ = wanted;
    return filled_;
}

bool ResidentMapping::lost() const {
    return guardedLost != 0;
}

}  // namespace velmora
