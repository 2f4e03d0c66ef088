/*
 * Holds the process-wide table of file system calls and the observer told of durable steps. Most
 * table entries pass straight to libc; listing a folder and filling a mapping take several calls
 * and report failure in the same way, with -1 and errno. Callers fetch the table anew through one
 * accessor, so a scoped replacement affects every later call until it is destroyed. The observer
 * has its own lock, which the table does not share.
 */
#include "files/FileCalls.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>

namespace velmora {

namespace {

// Appends to `names` without clearing it. After a failure in the middle of the listing, the names
// read so far remain there, so the result must be checked before they are used.
int listEntries(int folder, std::vector<std::string>& names) {
    // The stream owns a descriptor of its own, so the caller's stays open.
    const int own = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return -1;
    struct Closes {
        void operator()(DIR* stream) const { ::closedir(stream); }
    };
    std::unique_ptr<DIR, Closes> stream(::fdopendir(own));
    if (!stream) {
        // No stream took over the duplicate, so it is closed by hand. That close may overwrite
        // errno, which the caller needs from fdopendir.
        const int error = errno;
        ::close(own);
        errno = error;
        return -1;
    }
    // A duplicate shares the caller's offset: start from the beginning whatever was read before.
    ::rewinddir(stream.get());
    // readdir returns null both at the end and on failure, and leaves errno alone at the end.
    // Clearing it first is what lets the return below tell the two apart.
    errno = 0;
    while (const dirent* entry = ::readdir(stream.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    return errno == 0 ? 0 : -1;
}

int fillIfResident(void* start, size_t length) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // mincore writes one byte for each page, so a partial last page needs a byte too: with
    // 4,096-byte pages, a length of 5,000 gives (5,000 + 4,095) / 4,096 = 2.
    std::vector<unsigned char> pages((length + page - 1) / page);
    // The start must lie on a page boundary, or mincore fails with EINVAL.
    if (::mincore(start, length, pages.data()) != 0) return -1;
    // Only the lowest bit of each byte says whether the page is resident; the others are reserved
    // and must be masked off. One absent page refuses the whole range before anything is
    // populated.
    if (!std::all_of(pages.begin(), pages.end(), [](auto p) { return (p & 1) != 0; })) {
        errno = EAGAIN;
        return -1;
    }
    // In one call rather than a fault a page; a page it cannot read fails the call here instead
    // of raising a signal later.
    return ::madvise(start, length, MADV_POPULATE_READ);
}

}  // namespace

FileCalls FileCalls::system() {
    return FileCalls{
        .openat = [](int folder, const char* path, int flags,
                     mode_t mode) { return ::openat(folder, path, flags, mode); },
        .openat2 =
            [](int folder, const char* path, const open_how* how) {
                // The size tells the kernel which layout of open_how it was given. A kernel
                // without the call answers -1 with ENOSYS, which the folder code takes as its cue
                // to walk.
                return static_cast<int>(::syscall(SYS_openat2, folder, path, how, sizeof *how));
            },
        .fstatat = [](int folder, const char* path, struct stat* status,
                      int flags) { return ::fstatat(folder, path, status, flags); },
        .fstat = [](int fd, struct stat* status) { return ::fstat(fd, status); },
        .close = [](int fd) { return ::close(fd); },
        .read = [](int fd, void* buffer, size_t size) { return ::read(fd, buffer, size); },
        .pread = [](int fd, void* buffer, size_t size,
                    off_t offset) { return ::pread(fd, buffer, size, offset); },
        .fillResident = fillIfResident,
        .write = [](int fd, const void* buffer, size_t size) { return ::write(fd, buffer, size); },
        .fsync = [](int fd) { return ::fsync(fd); },
        .startWriteback =
            [](int fd, off_t offset, off_t length) {
                // This flag alone starts the writes and waits for none, and file metadata is not
                // covered, so durability still depends on fsync.
                return ::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
            },
        .fchmod = [](int fd, mode_t mode) { return ::fchmod(fd, mode); },
        .renameat = [](int fromFolder, const char* from, int toFolder,
                       const char* to) { return ::renameat(fromFolder, from, toFolder, to); },
        .unlinkat = [](int folder, const char* path,
                       int flags) { return ::unlinkat(folder, path, flags); },
        .mkdirat = [](int folder, const char* path,
                      mode_t mode) { return ::mkdirat(folder, path, mode); },
        .linkat = [](int fromFolder, const char* from, int toFolder, const char* to,
                     int flags) { return ::linkat(fromFolder, from, toFolder, to, flags); },
        .readlinkat = [](int folder, const char* path, char* buffer,
                         size_t size) { return ::readlinkat(folder, path, buffer, size); },
        .faccessat = [](int folder, const char* path, int mode,
                        int flags) { return ::faccessat(folder, path, mode, flags); },
        .flock = [](int fd, int operation) { return ::flock(fd, operation); },
        .readFolder = listEntries,
        .fstatvfs = [](int fd, struct statvfs* status) { return ::fstatvfs(fd, status); },
        .stampClock =
            [] {
                timespec now{};
                ::clock_gettime(CLOCK_REALTIME, &now);
                // The seconds are widened to 64 bits before the multiplication, so that it cannot
                // overflow a narrower time_t: 2 s and 5 ns give 2,000,000,005.
                return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
            },
    };
}

FileCalls& fileCalls() {
    // Built on first use, which the language makes thread-safe. Replacing the table later takes no
    // lock, so a swap must not overlap file calls on other threads.
    static FileCalls table = FileCalls::system();
    return table;
}

// The live table is moved out first and is not usable until the body installs the new one.
ScopedFileCalls::ScopedFileCalls(FileCalls calls) : previous_(std::move(fileCalls())) {
    fileCalls() = std::move(calls);
}

ScopedFileCalls::~ScopedFileCalls() {
    // Nested replacements must end in reverse order, since each puts back the table it found.
    fileCalls() = std::move(previous_);
}

std::string_view pointName(DurablePoint point) {
    switch (point) {
        case DurablePoint::folderCreated:
            return "mkdir";
        case DurablePoint::renamed:
            return "rename";
        case DurablePoint::unlinked:
            return "unlink";
        case DurablePoint::folderRemoved:
            return "rmdir";
        case DurablePoint::folderSynced:
            return "fsync-directory";
        case DurablePoint::intentBefore:
            return "intent-before";
        case DurablePoint::intentAfter:
            return "intent-after";
        case DurablePoint::acceptedBefore:
            return "accepted-before";
        case DurablePoint::acceptedAfter:
            return "accepted-after";
    }
    return "unknown";
}

namespace durability {
namespace {
Observer& current() {
    static Observer observer;
    return observer;
}
// Downloads on threads of their own reach points too: the observer hears of one at a time, in the
// order they were reached.
std::recursive_mutex& observing() {
    // The lock is held while the observer runs, so it is recursive: an observer that reaches a
    // point itself on the same thread would otherwise deadlock. Other threads wait until the
    // observer returns.
    static std::recursive_mutex lock;
    return lock;
}
}  // namespace

void point(DurablePoint reached) {
    const std::lock_guard guard(observing());
    if (current()) current()(pointName(reached));
}

Observer observe(Observer observer) {
    const std::lock_guard guard(observing());
    // After the swap the parameter holds the previous observer, ready to be put back by a later
    // call.
    std::swap(current(), observer);
    return observer;
}
}  // namespace durability

}  // namespace velmora
