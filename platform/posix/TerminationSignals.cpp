/*
 * Turns termination signals into records read from a signalfd: the constructor blocks the set and
 * then opens the descriptor on that same set, and take() reads one record a call.
 */
#include "platform/posix/TerminationSignals.h"

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Error.h"
#include "platform/posix/Interrupted.h"

namespace velmora {

namespace {

sigset_t terminationSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

TerminationSignals::TerminationSignals() {
    const sigset_t set = terminationSet();
    if (const int error = ::pthread_sigmask(SIG_BLOCK, &set, nullptr); error != 0) {
        throw SystemError("Cannot watch for termination signals.", error);
    }
    // The block comes first: a signal that arrives between the two calls stays pending and can
    // still be read here.
    descriptor_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (descriptor_ < 0) throw SystemError("Cannot watch for termination signals.", errno);
}

TerminationSignals::~TerminationSignals() {
    ::close(descriptor_);
}

std::optional<int> TerminationSignals::take() {
    signalfd_siginfo info{};
    const ssize_t got = retryInterrupted([&] { return ::read(descriptor_, &info, sizeof info); });
    // With nothing pending the read gives -1 (EAGAIN), not a full record.
    if (got != static_cast<ssize_t>(sizeof info)) return std::nullopt;
    return static_cast<int>(info.ssi_signo);
}

}  // namespace velmora
