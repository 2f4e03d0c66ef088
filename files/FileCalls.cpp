#include "files/FileCalls.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace velmora {

FileCalls FileCalls::system() {
    return FileCalls{
        .lstat = [](const char* path, struct stat* status) { return ::lstat(path, status); },
        .open = [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
        .close = [](int fd) { return ::close(fd); },
        .read = [](int fd, void* buffer, size_t size) { return ::read(fd, buffer, size); },
        .write = [](int fd, const void* buffer, size_t size) { return ::write(fd, buffer, size); },
        .fsync = [](int fd) { return ::fsync(fd); },
        .rename = [](const char* from, const char* to) { return ::rename(from, to); },
        .unlink = [](const char* path) { return ::unlink(path); },
        .mkdir = [](const char* path, mode_t mode) { return ::mkdir(path, mode); },
        .rmdir = [](const char* path) { return ::rmdir(path); },
    };
}

FileCalls& fileCalls() {
    static FileCalls table = FileCalls::system();
    return table;
}

ScopedFileCalls::ScopedFileCalls(FileCalls calls) : previous_(std::move(fileCalls())) {
    fileCalls() = std::move(calls);
}

ScopedFileCalls::~ScopedFileCalls() { fileCalls() = std::move(previous_); }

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
