/*
 * Wraps the functions of the table in force, apart from the clock, so that each call draws the
 * next number from one shared Count. The call whose number equals failAt returns -1 with the
 * chosen errno, and the others pass through. A run without failAt yields the total, which tells a
 * test how many numbers it can let fail one after another.
 */
#include "tests/support/FailingFileCalls.h"

#include <cerrno>
#include <functional>
#include <mutex>

namespace velmora::test {

// Checks may hash files on several threads at once.
struct FailingFileCalls::Count {
    std::mutex lock;
    std::size_t calls = 0;
    // Compared with the number of calls made before, so 0 fails the very first one.
    std::size_t failAt = never;
    int error = 0;
    std::string failed;
};

namespace {

using Count = FailingFileCalls::Count;

// A failed call does nothing, except close: the descriptor is gone even when close reports an
// error, as the system does it.
template <typename Result, typename... Arguments>
std::function<Result(Arguments...)> counted(std::function<Result(Arguments...)> inner,
                                            const char* name, const std::shared_ptr<Count>& count,
                                            bool effectOnFailure = false) {
    return
        [inner = std::move(inner), name, count, effectOnFailure](Arguments... arguments) -> Result {
            bool fail = false;
            {
                // Held only while the number is drawn: the real call runs outside the lock, and
                // calls on several threads do not wait for each other's disk work.
                std::lock_guard guard(count->lock);
                // The old value is compared and the counter moves on regardless. With failAt 2 the
                // third call fails, the fourth has number 3 and succeeds again, so a single call
                // fails.
                fail = count->calls++ == count->failAt;
                if (fail) count->failed = name;
            }
            if (fail) {
                if (effectOnFailure) inner(arguments...);
                // Set after the inner call, which may change errno itself.
                errno = count->error;
                // Every wrapped function must therefore return a type that can hold -1.
                return -1;
            }
            return inner(arguments...);
        };
}

FileCalls countingTable(const std::shared_ptr<Count>& count) {
    // A reference is enough: counted takes each function by value, so the new table keeps its own
    // copies after the installed one changes.
    const FileCalls& inner = fileCalls();
    // A call that is added to FileCalls needs a line here as well, in the order of declaration, or
    // it is not carried over from the inner table.
    return FileCalls{
        .openat = counted(inner.openat, "openat", count),
        .openat2 = counted(inner.openat2, "openat2", count),
        .fstatat = counted(inner.fstatat, "fstatat", count),
        .fstat = counted(inner.fstat, "fstat", count),
        .close = counted(inner.close, "close", count, true),
        .read = counted(inner.read, "read", count),
        .pread = counted(inner.pread, "pread", count),
        .fillResident = counted(inner.fillResident, "fillResident", count),
        .write = counted(inner.write, "write", count),
        .fsync = counted(inner.fsync, "fsync", count),
        .startWriteback = counted(inner.startWriteback, "startWriteback", count),
        .fchmod = counted(inner.fchmod, "fchmod", count),
        .renameat = counted(inner.renameat, "renameat", count),
        .unlinkat = counted(inner.unlinkat, "unlinkat", count),
        .mkdirat = counted(inner.mkdirat, "mkdirat", count),
        .linkat = counted(inner.linkat, "linkat", count),
        .readlinkat = counted(inner.readlinkat, "readlinkat", count),
        .faccessat = counted(inner.faccessat, "faccessat", count),
        .flock = counted(inner.flock, "flock", count),
        .readFolder = counted(inner.readFolder, "readFolder", count),
        .fstatvfs = counted(inner.fstatvfs, "fstatvfs", count),
        // A clock is read, it does not fail.
        .stampClock = inner.stampClock,
    };
}

std::shared_ptr<Count> makeCount(std::size_t failAt, int error) {
    auto count = std::make_shared<Count>();
    count->failAt = failAt;
    count->error = error;
    return count;
}

}  // namespace

// count_ comes first in the class, so it is ready when scope_ installs the table that uses it.
FailingFileCalls::FailingFileCalls(std::size_t failAt, int error)
    : count_(makeCount(failAt, error)), scope_(countingTable(count_)) {}

std::size_t FailingFileCalls::calls() const {
    std::lock_guard guard(count_->lock);
    return count_->calls;
}

// Also empty when the work made too few calls to reach failAt, which lets a loop over rising
// numbers know where to stop.
std::string FailingFileCalls::failed() const {
    std::lock_guard guard(count_->lock);
    return count_->failed;
}

}  // namespace velmora::test
