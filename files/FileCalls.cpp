#include "files/FileCalls.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>

namespace velmora {

FileCalls FileCalls::system() {
    return FileCalls{
        .openat = [](int folder, const char* path, int flags,
                     mode_t mode) { return ::openat(folder, path, flags, mode); },
        .openat2 =
            [](int folder, const char* path, const open_how* how) {
                return static_cast<int>(::syscall(SYS_openat2, folder, path, how, sizeof *how));
            },
        .fstatat = [](int folder, const char* path, struct stat* status,
                      int flags) { return ::fstatat(folder, path, status, flags); },
        .fstat = [](int fd, struct stat* status) { return ::fstat(fd, status); },
        .close = [](int fd) { return ::close(fd); },
        .read = [](int fd, void* buffer, size_t size) { return ::read(fd, buffer, size); },
        .write = [](int fd, const void* buffer, size_t size) { return ::write(fd, buffer, size); },
        .fsync = [](int fd) { return ::fsync(fd); },
        .startWriteback =
            [](int fd, off_t offset, off_t length) {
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
    };
}

FileCalls& fileCalls() {
    static FileCalls table = FileCalls::system();
    return table;
}

ScopedFileCalls::ScopedFileCalls(FileCalls calls) : previous_(std::move(fileCalls())) {
    fileCalls() = std::move(calls);
}

ScopedFileCalls::~ScopedFileCalls() {
    fileCalls() = std::move(previous_);
}

namespace durability {
namespace {
Observer& current() {
    static Observer observer;
    return observer;
}
}  // namespace

void point(std::string_view what) {
    if (current()) current()(what);
}

Observer observe(Observer observer) {
    std::swap(current(), observer);
    return observer;
}
}  // namespace durability

}  // namespace velmora
