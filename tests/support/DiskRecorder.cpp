/*
 * Runs every replaced file call through the table in force and then appends what succeeded to a
 * list of operations. Its wrappers share one Record: openat stores which path a descriptor stands
 * for, write, fsync and fchmod look that path up, and close forgets it. Calls that work by name
 * turn a folder descriptor and a name into a full path with pathAt, and Record::below then decides
 * whether the change belongs to the operations or to the list of outside changes.
 */
#include "tests/support/DiskRecorder.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

namespace velmora::test {

// Checks may read files on several threads at once; every member below is guarded by `lock`.
struct DiskRecorder::Record {
    std::mutex lock;
    // Kept normalised, because below compares paths by their text alone.
    Location root;
    mode_t mask = 0;
    std::vector<DiskOperation> operations;
    // Full paths, or "descriptor N" where no path is known.
    std::vector<std::string> outside;
    // Open descriptors: the path they were opened at and whether it is a folder.
    std::map<int, std::pair<std::string, bool>> open;

    // The path below the root, or nothing (and a note) when the change is elsewhere.
    std::optional<std::string> below(const char* path, bool note = true) {
        // Purely textual, no link is followed. With the root /tmp/a, the path /tmp/a/b/../c gives
        // "c" and is kept, while /tmp/x gives "../x" and counts as outside. A relative path
        // against an absolute root gives an empty result, which counts as outside too. The caller
        // must hold `lock`.
        const auto relative = Location(path).lexically_normal().lexically_relative(root);
        if (relative.empty() || *relative.begin() == "..") {
            if (note) outside.emplace_back(path);
            return std::nullopt;
        }
        return relative.string();
    }

    // A change from one name to another, recorded when both are below the root.
    void addBetween(DiskOperation::Kind kind, const std::string& from, const std::string& to) {
        // Held here because below does not lock by itself, yet may append to `outside`.
        std::lock_guard guard(lock);
        auto source = below(from.c_str());
        auto destination = below(to.c_str());
        // Both names are looked up before this test, so each one that lies outside gets its note.
        // A rename across the border of the root therefore ends up in `outside` and not among the
        // operations.
        if (source && destination) operations.push_back({kind, *source, *destination, {}, 0});
    }

    void add(DiskOperation::Kind kind, const char* path, mode_t mode = 0) {
        std::lock_guard guard(lock);
        if (auto relative = below(path)) operations.push_back({kind, *relative, {}, {}, mode});
    }
};

namespace {

// The path that a call relative to a held folder names, as the folder's descriptor knows it.
std::string pathAt(int folder, const char* path) {
    // An absolute path makes the folder irrelevant, as openat and its relatives treat it.
    if (folder == AT_FDCWD || path[0] == '/') return path;
    char held[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(folder);
    // readlink does not end the text with a zero byte, so the length has to travel with it.
    const ssize_t length = ::readlink(link.c_str(), held, sizeof held);
    if (length <= 0) return "descriptor " + std::to_string(folder);
    // "." names the held folder itself, as a folder's own path names it.
    Location at =
        (Location(std::string(held, static_cast<std::size_t>(length))) / path).lexically_normal();
    // Joining /tmp/a with "." normalises to "/tmp/a/", whose last part is empty; its parent path
    // is /tmp/a without the slash, the form in which the folder is recorded elsewhere.
    if (!at.has_filename()) at = at.parent_path();
    return at.string();
}

FileCalls recordingTable(const std::shared_ptr<DiskRecorder::Record>& record) {
    // Copied before the recording table is installed, so the wrappers reach the layer below and
    // not themselves.
    FileCalls inner = fileCalls();
    // Calls that are not replaced below, such as read and fstat, go straight to the inner
    // functions.
    FileCalls table = inner;
    using Kind = DiskOperation::Kind;
    table.openat = [record, inner](int folder, const char* path, int flags, mode_t mode) {
        const int fd = inner.openat(folder, path, flags, mode);
        if (fd < 0) return fd;
        const std::string at = pathAt(folder, path);
        // add takes the lock itself, so it has to run before the guard below: a std::mutex cannot
        // be locked twice by one thread. The mode is what the mask leaves, for example 0666 with
        // the mask 022 gives 0644.
        if (flags & O_CREAT) record->add(Kind::create, at.c_str(), mode & ~record->mask);
        std::lock_guard guard(record->lock);
        // No note here: opening alone changes nothing, and a creation outside was already noted by
        // add.
        if (auto relative = record->below(at.c_str(), false)) {
            // The folder flag comes from the open flags and later decides whether an fsync counts
            // as syncFolder or syncFile.
            record->open[fd] = {*relative, (flags & O_DIRECTORY) != 0};
        }
        return fd;
    };
    table.close = [record, inner](int fd) {
        {
            // Forgotten before the real close, because the system may hand the same number to
            // another thread's open as soon as it is free, and erasing afterwards would drop that
            // new entry.
            std::lock_guard guard(record->lock);
            record->open.erase(fd);
        }
        return inner.close(fd);
    };
    table.write = [record, inner](int fd, const void* buffer, size_t size) {
        const ssize_t wrote = inner.write(fd, buffer, size);
        // Only bytes that were taken are recorded: of a write of 10 bytes that returns 4, the
        // operation holds the first 4.
        if (wrote <= 0) return wrote;
        std::lock_guard guard(record->lock);
        const auto known = record->open.find(fd);
        // The descriptor was opened outside the root or before recording began, so only its number
        // can be reported.
        if (known == record->open.end()) {
            record->outside.push_back("descriptor " + std::to_string(fd));
        } else {
            record->operations.push_back(
                {Kind::write,
                 known->second.first,
                 {},
                 std::string(static_cast<const char*>(buffer), static_cast<std::size_t>(wrote)),
                 0});
        }
        return wrote;
    };
    table.fsync = [record, inner](int fd) {
        const int result = inner.fsync(fd);
        std::lock_guard guard(record->lock);
        const auto known = record->open.find(fd);
        // A failed sync promises nothing, so it must not appear as one. A sync elsewhere is left
        // out without a note, since it changes no content.
        if (result == 0 && known != record->open.end()) {
            const auto& [path, folder] = known->second;
            record->operations.push_back(
                {folder ? Kind::syncFolder : Kind::syncFile, path, {}, {}, 0});
        }
        return result;
    };
    table.fchmod = [record, inner](int fd, mode_t mode) {
        const int result = inner.fchmod(fd, mode);
        std::lock_guard guard(record->lock);
        const auto known = record->open.find(fd);
        if (result == 0 && known != record->open.end()) {
            record->operations.push_back({Kind::chmod, known->second.first, {}, {}, mode});
        }
        return result;
    };
    table.renameat = [record, inner](int fromFolder, const char* from, int toFolder,
                                     const char* to) {
        // Both names are resolved before the rename, so that the lookup under /proc cannot
        // overwrite the errno that a failed call leaves for the caller.
        const std::string source = pathAt(fromFolder, from);
        const std::string destination = pathAt(toFolder, to);
        const int result = inner.renameat(fromFolder, from, toFolder, to);
        if (result == 0) record->addBetween(Kind::rename, source, destination);
        return result;
    };
    table.unlinkat = [record, inner](int folder, const char* path, int flags) {
        const std::string at = pathAt(folder, path);
        const int result = inner.unlinkat(folder, path, flags);
        // One call removes both files and folders, and only the flag tells which of the two it
        // was.
        if (result == 0) record->add(flags & AT_REMOVEDIR ? Kind::rmdir : Kind::unlink, at.c_str());
        return result;
    };
    table.mkdirat = [record, inner](int folder, const char* path, mode_t mode) {
        const std::string at = pathAt(folder, path);
        const int result = inner.mkdirat(folder, path, mode);
        if (result == 0) record->add(Kind::mkdir, at.c_str(), mode & ~record->mask);
        return result;
    };
    table.linkat = [record, inner](int fromFolder, const char* from, int toFolder, const char* to,
                                   int flags) {
        const std::string source = pathAt(fromFolder, from);
        const std::string destination = pathAt(toFolder, to);
        const int result = inner.linkat(fromFolder, from, toFolder, to, flags);
        if (result == 0) record->addBetween(Kind::link, source, destination);
        return result;
    };
    return table;
}

std::shared_ptr<DiskRecorder::Record> makeRecord(const Location& root) {
    auto record = std::make_shared<DiskRecorder::Record>();
    record->root = root.lexically_normal();
    // The mask can only be read by setting it, so the next line puts the old value straight back.
    // A later change of the mask is not noticed.
    record->mask = ::umask(0);
    ::umask(record->mask);
    return record;
}

}  // namespace

// record_ is declared before scope_ and so exists when the table is built from it. The wrappers
// hold shared ownership, which keeps the record alive for as long as the table is.
DiskRecorder::DiskRecorder(const Location& root)
    : record_(makeRecord(root)), scope_(recordingTable(record_)) {}

// Refers to the live list, which grows with further calls; a caller that wants to keep a moment
// must copy it.
const std::vector<DiskOperation>& DiskRecorder::operations() const {
    return record_->operations;
}

const std::vector<std::string>& DiskRecorder::changedOutside() const {
    return record_->outside;
}

}  // namespace velmora::test
