#include "tests/support/DiskRecorder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <mutex>

namespace velmora::test {

// Checks may read files on several threads at once; every member below is guarded by `lock`.
struct DiskRecorder::Record {
    std::mutex lock;
    Location root;
    mode_t mask = 0;
    std::vector<DiskOperation> operations;
    std::vector<std::string> outside;
    // Open descriptors: the path they were opened at and whether it is a folder.
    std::map<int, std::pair<std::string, bool>> open;

    // The path below the root, or nothing (and a note) when the change is elsewhere.
    std::optional<std::string> below(const char* path, bool note = true) {
        const auto relative = Location(path).lexically_normal().lexically_relative(root);
        if (relative.empty() || *relative.begin() == "..") {
            if (note) outside.emplace_back(path);
            return std::nullopt;
        }
        return relative.string();
    }

    void add(DiskOperation::Kind kind, const char* path, mode_t mode = 0) {
        std::lock_guard guard(lock);
        if (auto relative = below(path)) operations.push_back({kind, *relative, {}, {}, mode});
    }
};

namespace {

FileCalls recordingTable(const std::shared_ptr<DiskRecorder::Record>& record) {
    FileCalls inner = fileCalls();
    FileCalls table = inner;
    using Kind = DiskOperation::Kind;
    table.open = [record, inner](const char* path, int flags, mode_t mode) {
        const int fd = inner.open(path, flags, mode);
        if (fd < 0) return fd;
        if (flags & O_CREAT) record->add(Kind::create, path, mode & ~record->mask);
        std::lock_guard guard(record->lock);
        if (auto relative = record->below(path, false)) record->open[fd] = {*relative, (flags & O_DIRECTORY) != 0};
        return fd;
    };
    table.close = [record, inner](int fd) {
        {
            std::lock_guard guard(record->lock);
            record->open.erase(fd);
        }
        return inner.close(fd);
    };
    table.write = [record, inner](int fd, const void* buffer, size_t size) {
        const ssize_t wrote = inner.write(fd, buffer, size);
        if (wrote <= 0) return wrote;
        std::lock_guard guard(record->lock);
        const auto known = record->open.find(fd);
        if (known == record->open.end()) {
            record->outside.push_back("descriptor " + std::to_string(fd));
        } else {
            record->operations.push_back({Kind::write, known->second.first, {},
                                          std::string(static_cast<const char*>(buffer),
                                                      static_cast<std::size_t>(wrote)), 0});
        }
        return wrote;
    };
    table.fsync = [record, inner](int fd) {
        const int result = inner.fsync(fd);
        std::lock_guard guard(record->lock);
        const auto known = record->open.find(fd);
        if (result == 0 && known != record->open.end()) {
            const auto& [path, folder] = known->second;
            record->operations.push_back({folder ? Kind::syncFolder : Kind::syncFile, path, {}, {}, 0});
        }
        return result;
    };
    table.rename = [record, inner](const char* from, const char* to) {
        const int result = inner.rename(from, to);
        if (result != 0) return result;
        std::lock_guard guard(record->lock);
        auto source = record->below(from);
        auto destination = record->below(to);
        if (source && destination) record->operations.push_back({Kind::rename, *source, *destination, {}, 0});
        return result;
    };
    table.unlink = [record, inner](const char* path) {
        const int result = inner.unlink(path);
        if (result == 0) record->add(Kind::unlink, path);
        return result;
    };
    table.mkdir = [record, inner](const char* path, mode_t mode) {
        const int result = inner.mkdir(path, mode);
        if (result == 0) record->add(Kind::mkdir, path, mode & ~record->mask);
        return result;
    };
    table.rmdir = [record, inner](const char* path) {
        const int result = inner.rmdir(path);
        if (result == 0) record->add(Kind::rmdir, path);
        return result;
    };
    return table;
}

std::shared_ptr<DiskRecorder::Record> makeRecord(const Location& root) {
    auto record = std::make_shared<DiskRecorder::Record>();
    record->root = root.lexically_normal();
    record->mask = ::umask(0);
    ::umask(record->mask);
    return record;
}

}  // namespace

DiskRecorder::DiskRecorder(const Location& root)
    : record_(makeRecord(root)), scope_(recordingTable(record_)) {}

const std::vector<DiskOperation>& DiskRecorder::operations() const { return record_->operations; }

const std::vector<std::string>& DiskRecorder::changedOutside() const { return record_->outside; }

}  // namespace velmora::test
