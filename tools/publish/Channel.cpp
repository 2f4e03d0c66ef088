#include "tools/publish/Channel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "files/Sha256.h"
#include "tools/publish/Command.h"
#include "tools/publish/InputFile.h"
#include "tools/publish/OutputFile.h"

namespace velmora::publish {

namespace {

namespace fs = std::filesystem;
using Updater = ProductionGameUpdater;

void syncFolder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) refuseFile("open", folder, errno);
    const int synced = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    if (synced != 0) refuseFile("sync", folder, error);
}

}  // namespace

std::optional<std::string> storedFileProblem(const fs::path& stored, const Updater::Row& row) {
    const InputFile file(stored, InputFile::Links::refuse);
    if (!file.opened()) {
        return file.openError() == ENOENT ? std::string("is missing")
                                          : std::string("cannot be opened: ") + std::strerror(file.openError());
    }
    struct stat status {};
    if (::fstat(file.fd(), &status) != 0 || !S_ISREG(status.st_mode)) return "is not a regular file";
    if (status.st_size != row.bytes) {
        return "holds " + byteCount(status.st_size) + " instead of " + byteCount(row.bytes);
    }
    Sha256 digest;
    if (const int error = file.readPieces([&](std::span<const std::uint8_t> piece) {
            digest.update(piece);
            return true;
        })) {
        return std::string("cannot be read: ") + std::strerror(error);
    }
    if (digest.hexDigest() != row.sha256) return "does not have the listed SHA-256";
    return std::nullopt;
}

ChannelWriter::ChannelWriter(fs::path channel) : channel_(std::move(channel)) {}

ChannelWriter::~ChannelWriter() {
    if (committed_) return;
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) {
        std::error_code ignored;
        fs::remove(*it, ignored);
    }
}

std::vector<Updater::Row> ChannelWriter::missing(const Updater::Listing& listing) const {
    std::vector<Updater::Row> rows;
    std::set<std::string> seen;
    for (const auto& row : listing.files) {
        if (!seen.insert(row.sha256).second) continue;
        if (storedFileProblem(channel_ / "files" / row.sha256, row)) rows.push_back(row);
    }
    return rows;
}

void ChannelWriter::createFolders() {
    std::vector<fs::path> absent;
    for (fs::path folder = channel_ / "files"; !folder.empty() && !fs::exists(fs::symlink_status(folder));
         folder = folder.parent_path()) {
        absent.push_back(folder);
    }
    for (auto it = absent.rbegin(); it != absent.rend(); ++it) {
        if (::mkdir(it->c_str(), 0755) != 0) refuseFile("create", *it, errno);
        created_.push_back(*it);
    }
}

void ChannelWriter::copy(const Updater::Row& row, const ReleaseFile& source) {
    const fs::path stored = channel_ / "files" / row.sha256;
    const bool existed = fs::exists(fs::symlink_status(stored));
    const InputFile from(source.location, InputFile::Links::refuse);
    if (!from.opened()) refuseFile("open", source.location, from.openError());
    OutputFile to(stored, 0644);
    Sha256 digest;
    std::int64_t bytes = 0;
    const int error = from.readPieces([&](std::span<const std::uint8_t> piece) {
        to.write(piece);
        digest.update(piece);
        bytes += static_cast<std::int64_t>(piece.size());
        return true;
    });
    if (error) refuseFile("read", source.location, error);
    if (bytes != row.bytes || digest.hexDigest() != row.sha256) {
        refuse(wholePath(source.location) + " changed while it was published; publish again");
    }
    to.commit();
    if (!existed) created_.push_back(stored);
}

void ChannelWriter::store(const std::vector<Updater::Row>& rows, const Release& release) {
    createFolders();
    for (const auto& row : rows) copy(row, release.at(row.path));
    syncFolder(channel_ / "files");
}

void ChannelWriter::commit(const Bytes& envelope) {
    // The listing goes last: it names only files that are already in place.
    replaceOutputFile(channel_ / "mac.json", envelope, 0644);
    committed_ = true;
    syncFolder(channel_);
}

}  // namespace velmora::publish
