// The file primitives: no link is followed at the inspected place, only owned folders and regular
// files are accepted, reads are bounded and every change is durable before it returns.
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "files/FileCalls.h"
#include "updater/ProductionGameUpdater.h"

namespace velmora {

namespace {

using Invalid = ProductionGameUpdater::Invalid;

constexpr std::size_t shaChunk = 1'048'576;

Location folderOf(const Location& location) { return location.parent_path(); }

// Closes a descriptor once, on every way out; a failure to close is ignored there.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) fileCalls().close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Closes now and answers the result; the destructor then does nothing.
    int close() { return fileCalls().close(std::exchange(fd_, -1)); }

private:
    int fd_;
};

ssize_t readRetrying(int fd, void* buffer, std::size_t size) {
    for (;;) {
        ssize_t got = fileCalls().read(fd, buffer, size);
        if (got >= 0 || errno != EINTR) return got;
    }
}

std::string stagingName() {
    unsigned char id[16];
    if (RAND_bytes(id, sizeof id) != 1) throw PlatformError("Cannot generate a unique file name.");
    id[6] = (id[6] & 0x0f) | 0x40;
    id[8] = (id[8] & 0x3f) | 0x80;
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", id[0],
                  id[1], id[2], id[3], id[4], id[5], id[6], id[7], id[8], id[9], id[10], id[11],
                  id[12], id[13], id[14], id[15]);
    return std::string(ProductionGameUpdater::stagingPrefix) + text;
}

void writeAll(int fd, const Bytes& data, const Location& at) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t wrote = fileCalls().write(fd, data.data() + done, data.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) throw FileError("written", at, wrote < 0 ? errno : EIO);
        done += static_cast<std::size_t>(wrote);
    }
}

}  // namespace

std::optional<FileStatus> ProductionGameUpdater::plain(const Location& location) {
    struct stat status {};
    if (fileCalls().lstat(location.c_str(), &status) != 0) {
        if (errno == ENOENT) return std::nullopt;
        throw Invalid("Cannot inspect installation file.");
    }
    FileStatus result{status.st_mode, status.st_uid, static_cast<std::int64_t>(status.st_size)};
    if (result.owner != ::geteuid() || !(result.isDirectory() || result.isRegular())) {
        throw Invalid("Unexpected installation path ownership or type.");
    }
    return result;
}

std::optional<FileStatus> ProductionGameUpdater::regular(const Location& location) {
    auto status = plain(location);
    if (status && !status->isRegular()) throw Invalid("Expected an installation file.");
    return status;
}

bool ProductionGameUpdater::directory(const Location& location, bool create) {
    if (auto status = plain(location)) {
        if (!status->isDirectory()) throw Invalid("Expected an installation directory.");
        return true;
    }
    if (!create) return false;
    if (fileCalls().mkdir(location.c_str(), 0700) != 0) throw Invalid("Cannot create update directory.");
    durability::point("mkdir");
    syncDirectory(folderOf(location));
    return true;
}

Location ProductionGameUpdater::target(std::string_view path, bool createParents) const {
    if (!safe(path)) throw Invalid("Unsafe update path.");
    Location location = game_;
    std::size_t start = 0;
    for (std::size_t slash; (slash = path.find('/', start)) != std::string_view::npos;
         start = slash + 1) {
        location /= std::string(path.substr(start, slash - start));
        directory(location, createParents);
    }
    return location / std::string(path.substr(start));
}

std::optional<Bytes> ProductionGameUpdater::read(const Location& location, std::int64_t limit) {
    auto status = regular(location);
    if (!status) return std::nullopt;
    if (status->size > limit) throw Invalid("Update state exceeds its size limit.");
    Descriptor file(fileCalls().open(location.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0));
    if (file.get() < 0) throw FileError("opened", location, errno);
    // One byte more than the size seen is enough to notice a file that grew.
    Bytes data(static_cast<std::size_t>(status->size) + 1);
    std::size_t got = 0;
    while (got < data.size()) {
        ssize_t chunk = readRetrying(file.get(), data.data() + got, data.size() - got);
        if (chunk < 0) throw FileError("read", location, errno);
        if (chunk == 0) break;
        got += static_cast<std::size_t>(chunk);
    }
    if (static_cast<std::int64_t>(got) != status->size) {
        throw Invalid("Update state changed while reading.");
    }
    data.resize(got);
    return data;
}

void ProductionGameUpdater::atomic(const Bytes& data, const Location& at, std::uint16_t mode) {
    const Location staged = folderOf(at) / stagingName();
    Descriptor file(fileCalls().open(staged.c_str(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (file.get() < 0) throw Invalid("Cannot stage update output.");
    struct RemoveStaged {
        const Location& path;
        bool renamed = false;
        ~RemoveStaged() {
            if (!renamed) fileCalls().unlink(path.c_str());
        }
    } cleanup{staged};

    writeAll(file.get(), data, at);
    if (fileCalls().fsync(file.get()) != 0) throw FileError("saved", at, errno);
    if (file.close() != 0) throw FileError("closed", at, errno);
    if (fileCalls().rename(staged.c_str(), at.c_str()) != 0) {
        throw Invalid("Cannot replace update file.");
    }
    cleanup.renamed = true;
    durability::point("rename");
    syncDirectory(folderOf(at));
}

void ProductionGameUpdater::removeFile(const Location& location) {
    if (!regular(location)) return;
    if (fileCalls().unlink(location.c_str()) != 0) throw Invalid("Cannot remove an update file.");
    durability::point("unlink");
    syncDirectory(folderOf(location));
}

void ProductionGameUpdater::syncDirectory(const Location& folder) {
    Descriptor directory(
        fileCalls().open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
    if (directory.get() < 0) throw Invalid("Cannot open update directory.");
    if (fileCalls().fsync(directory.get()) != 0) throw Invalid("Cannot persist update directory.");
    durability::point("fsync-directory");
}

std::string ProductionGameUpdater::fileSHA(const Location& location) {
    if (!regular(location)) throw Invalid("Installation file is missing.");
    Descriptor file(fileCalls().open(location.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0));
    if (file.get() < 0) throw FileError("opened", location, errno);
    ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                   &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex2(context.get(), EVP_sha256(), nullptr) != 1) {
        throw PlatformError("SHA-256 is unavailable.");
    }
    std::vector<std::uint8_t> chunk(shaChunk);
    for (;;) {
        ssize_t got = readRetrying(file.get(), chunk.data(), chunk.size());
        if (got < 0) throw FileError("read", location, errno);
        if (got == 0) break;
        EVP_DigestUpdate(context.get(), chunk.data(), static_cast<std::size_t>(got));
    }
    std::uint8_t digest[32];
    EVP_DigestFinal_ex(context.get(), digest, nullptr);
    return hex(digest);
}

}  // namespace velmora
