#pragma once

#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// The system calls behind the file primitives, in one swappable table, so that tests can fail the
// k-th call, record what reached the disk, or change the disk in the middle of an operation.
// Production uses the libc calls unchanged. Every path is relative to a held folder descriptor,
// or absolute with AT_FDCWD.
struct FileCalls {
    std::function<int(int folder, const char* path, int flags, mode_t mode)> openat;
    // Linux's resolving open; -1 with ENOSYS on kernels without it, where a walk takes over.
    std::function<int(int folder, const char* path, const open_how* how)> openat2;
    std::function<int(int folder, const char* path, struct stat* status, int flags)> fstatat;
    std::function<int(int fd, struct stat* status)> fstat;
    std::function<int(int)> close;
    std::function<ssize_t(int, void*, size_t)> read;
    std::function<ssize_t(int fd, void* buffer, size_t size, off_t offset)> pread;
    // Fills the page table of a range of a file's mapping from the page cache: -1 with EAGAIN when
    // a page of it is not there, so that nothing is read from the disk.
    std::function<int(void* start, size_t length)> fillResident;
    std::function<ssize_t(int, const void*, size_t)> write;
    std::function<int(int)> fsync;
    // Starts writing a range of a file to the disk without waiting; a hint that promises nothing.
    std::function<int(int fd, off_t offset, off_t length)> startWriteback;
    std::function<int(int fd, mode_t mode)> fchmod;
    std::function<int(int fromFolder, const char* from, int toFolder, const char* to)> renameat;
    std::function<int(int folder, const char* path, int flags)> unlinkat;
    std::function<int(int folder, const char* path, mode_t mode)> mkdirat;
    std::function<int(int fromFolder, const char* from, int toFolder, const char* to, int flags)>
        linkat;
    std::function<ssize_t(int folder, const char* path, char* buffer, size_t size)> readlinkat;
    std::function<int(int folder, const char* path, int mode, int flags)> faccessat;
    std::function<int(int fd, int operation)> flock;
    // Every name in a folder opened for reading, without "." and "..", read whole from its start.
    std::function<int(int folder, std::vector<std::string>& names)> readFolder;
    // The file system that holds an open file or folder: its free space, among the rest.
    std::function<int(int fd, struct statvfs* status)> fstatvfs;
    // The wall clock that the file system stamps files by, in nanoseconds since the epoch.
    std::function<std::int64_t()> stampClock;

    static FileCalls system();
};

// The table in force for the whole process.
FileCalls& fileCalls();

// Installs a table for the lifetime of the object and puts the previous one back afterwards.
class ScopedFileCalls {
  public:
    explicit ScopedFileCalls(FileCalls calls);
    ~ScopedFileCalls();
    ScopedFileCalls(const ScopedFileCalls&) = delete;
    ScopedFileCalls& operator=(const ScopedFileCalls&) = delete;

  private:
    FileCalls previous_;
};

// Each step after which the disk holds a new durable state reports itself here: a rename into
// place, a removal, a folder creation, a folder sync, and the journal's commit points. Tests
// observe these points by name to stop a process at every one of them. Any thread may reach a
// point; the observer is told of one at a time.
enum class DurablePoint {
    folderCreated,   // "mkdir"
    renamed,         // "rename"
    unlinked,        // "unlink"
    folderRemoved,   // "rmdir"
    folderSynced,    // "fsync-directory"
    intentBefore,    // "intent-before": the journal's intent is about to be written
    intentAfter,     // "intent-after": the intent is durable, game files may change
    acceptedBefore,  // "accepted-before"
    acceptedAfter,   // "accepted-after": the update is the accepted one
};
std::string_view pointName(DurablePoint point);

namespace durability {
using Observer = std::function<void(std::string_view point)>;
void point(DurablePoint reached);
// Replaces the observer and answers the previous one; an empty observer ignores every point.
Observer observe(Observer observer);
}  // namespace durability

}  // namespace velmora
