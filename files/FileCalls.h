#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string_view>

namespace velmora {

// The system calls behind the file primitives, in one swappable table, so that tests can fail the
// k-th call or record what reached the disk. Production uses the libc calls unchanged.
struct FileCalls {
    std::function<int(const char*, struct stat*)> lstat;
    std::function<int(const char*, int, mode_t)> open;
    std::function<int(int)> close;
    std::function<ssize_t(int, void*, size_t)> read;
    std::function<ssize_t(int, const void*, size_t)> write;
    std::function<int(int)> fsync;
    std::function<int(const char*, const char*)> rename;
    std::function<int(const char*)> unlink;
    std::function<int(const char*, mode_t)> mkdir;
    std::function<int(const char*)> rmdir;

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
// observe these points to stop a process at every one of them.
namespace durability {
using Observer = std::function<void(std::string_view point)>;
void point(std::string_view what);
// Replaces the observer and answers the previous one; an empty observer ignores every point.
Observer observe(Observer observer);
}  // namespace durability

}  // namespace velmora
