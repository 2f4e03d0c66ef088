#include "tools/publish/Channel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "files/Sha256.h"
#include "tools/publish/Command.h"
#include "tools/publish/InputFile.h"
#include "tools/publish/OutputFile.h"
#include "updater/ChunkIndex.h"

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

std::string openProblem(const InputFile& file) {
    return file.openError() == ENOENT
               ? std::string("is missing")
               : std::string("cannot be opened: ") + std::strerror(file.openError());
}

std::optional<std::string> notRegularProblem(const InputFile& file, struct stat& status) {
    if (::fstat(file.fd(), &status) != 0 || !S_ISREG(status.st_mode))
        return "is not a regular file";
    return std::nullopt;
}

// Checks the stored file's size and digest, and hands every piece of it to `chunker` as well.
std::optional<std::string> storedFileProblem(const fs::path& stored, const Updater::Row& row,
                                             Chunker* chunker) {
    const InputFile file(stored, InputFile::Links::refuse);
    if (!file.opened()) return openProblem(file);
    struct stat status {};
    if (auto problem = notRegularProblem(file, status)) return problem;
    if (status.st_size != row.bytes) {
        return "holds " + byteCount(status.st_size) + " instead of " + byteCount(row.bytes);
    }
    Sha256 digest;
    if (const int error = file.readPieces([&](std::span<const std::uint8_t> piece) {
            digest.update(piece);
            if (chunker) chunker->update(piece);
            return true;
        })) {
        return std::string("cannot be read: ") + std::strerror(error);
    }
    if (digest.hexDigest() != row.sha256) return "does not have the listed SHA-256";
    return std::nullopt;
}

// Reads the stored index as launchers do, at most one byte past their limit, and compares it
// with the chunks of the intact file.
std::optional<std::string> storedIndexProblem(const fs::path& stored, const Updater::Row& row,
                                              const std::vector<Chunk>& chunks) {
    const InputFile file(stored, InputFile::Links::refuse);
    if (!file.opened()) return openProblem(file);
    struct stat status {};
    if (auto problem = notRegularProblem(file, status)) return problem;
    const auto limit = static_cast<std::size_t>(ChunkIndex::sizeLimit(row.bytes));
    Bytes data;
    if (const int error = file.readPieces([&](std::span<const std::uint8_t> piece) {
            data.insert(data.end(), piece.begin(),
                        piece.begin() + static_cast<std::ptrdiff_t>(
                                            std::min(piece.size(), limit + 1 - data.size())));
            return data.size() <= limit;
        })) {
        return std::string("cannot be read: ") + std::strerror(error);
    }
    try {
        if (readChunkIndex(data, row.bytes, row.sha256).chunks != chunks)
            return "does not list the chunks of its file";
    } catch (const ChunkIndex::Refused& refused) {
        return "is refused as launchers would refuse it: " + refused.reason();
    }
    return std::nullopt;
}

// One read of a release file: into its stored copy when `to` is given, and through the chunker
// when `chunked`; answers the chunks.
std::vector<Chunk> readRelease(const Updater::Row& row, const ReleaseFile& source, OutputFile* to,
                               bool chunked) {
    const InputFile from(source.location, InputFile::Links::refuse);
    if (!from.opened()) refuseFile("open", source.location, from.openError());
    Sha256 digest;
    Chunker chunker;
    std::int64_t bytes = 0;
    const int error = from.readPieces([&](std::span<const std::uint8_t> piece) {
        if (to) to->write(piece);
        if (chunked) chunker.update(piece);
        digest.update(piece);
        bytes += static_cast<std::int64_t>(piece.size());
        return true;
    });
    if (error) refuseFile("read", source.location, error);
    if (bytes != row.bytes || digest.hexDigest() != row.sha256) {
        refuse(wholePath(source.location) + " changed while it was published; publish again");
    }
    return chunker.finish();
}

}  // namespace

bool needsChunkIndex(const Updater::Row& row) {
    return row.bytes >= ChunkIndex::smallestIndexedFile;
}

StoredProblems storedProblems(const fs::path& files, const Updater::Row& row) {
    if (!needsChunkIndex(row))
        return {storedFileProblem(files / row.sha256, row, nullptr), std::nullopt};
    Chunker chunker;
    StoredProblems problems{storedFileProblem(files / row.sha256, row, &chunker), std::nullopt};
    if (!problems.file) {
        problems.index =
            storedIndexProblem(files / ChunkIndex::fileName(row.sha256), row, chunker.finish());
    }
    return problems;
}

ChannelWriter::ChannelWriter(fs::path channel) : channel_(std::move(channel)) {}

ChannelWriter::~ChannelWriter() {
    if (committed_) return;
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) {
        std::error_code ignored;
        fs::remove(*it, ignored);
    }
}

std::vector<PendingContent> ChannelWriter::missing(const Updater::Listing& listing) const {
    std::vector<PendingContent> pending;
    std::set<std::string> seen;
    for (const auto& row : listing.files) {
        if (!seen.insert(row.sha256).second) continue;
        const auto problems = storedProblems(channel_ / "files", row);
        // A file written again gets its index written again with it.
        const bool index = needsChunkIndex(row) && (problems.file || problems.index);
        if (problems.file || index) pending.push_back({row, problems.file.has_value(), index});
    }
    return pending;
}

Download ChannelWriter::plannedIndexes(const std::vector<PendingContent>& pending,
                                       const Release& release) const {
    Download indexes;
    for (const auto& content : pending) {
        if (!content.index) continue;
        const auto chunks = readRelease(content.row, release.at(content.row.path), nullptr, true);
        ++indexes.files;
        indexes.bytes += ChunkIndex::encodedBytes(chunks.size());
    }
    return indexes;
}

void ChannelWriter::createFolders() {
    std::vector<fs::path> absent;
    for (fs::path folder = channel_ / "files";
         !folder.empty() && !fs::exists(fs::symlink_status(folder));
         folder = folder.parent_path()) {
        absent.push_back(folder);
    }
    for (auto it = absent.rbegin(); it != absent.rend(); ++it) {
        if (::mkdir(it->c_str(), 0755) != 0) refuseFile("create", *it, errno);
        created_.push_back(*it);
    }
}

void ChannelWriter::store(const PendingContent& content, const ReleaseFile& source,
                          Download& indexes) {
    const fs::path files = channel_ / "files";
    const fs::path stored = files / content.row.sha256;
    const bool existed = fs::exists(fs::symlink_status(stored));
    std::optional<OutputFile> to;
    if (content.file) to.emplace(stored, 0644);
    const auto chunks = readRelease(content.row, source, to ? &*to : nullptr, content.index);
    if (to) {
        to->commit();
        if (!existed) created_.push_back(stored);
    }
    if (!content.index) return;
    const fs::path indexPath = files / ChunkIndex::fileName(content.row.sha256);
    const bool indexExisted = fs::exists(fs::symlink_status(indexPath));
    const Bytes index = writeChunkIndex({content.row.bytes, content.row.sha256, chunks});
    OutputFile out(indexPath, 0644);
    out.write(index);
    out.commit();
    if (!indexExisted) created_.push_back(indexPath);
    ++indexes.files;
    indexes.bytes += static_cast<std::int64_t>(index.size());
}

Download ChannelWriter::store(const std::vector<PendingContent>& pending, const Release& release) {
    createFolders();
    Download indexes;
    for (const auto& content : pending) store(content, release.at(content.row.path), indexes);
    syncFolder(channel_ / "files");
    return indexes;
}

void ChannelWriter::commit(const Bytes& envelope) {
    // The listing goes last: it names only files that are already in place.
    replaceOutputFile(channel_ / "mac.json", envelope, 0644);
    committed_ = true;
    syncFolder(channel_);
}

}  // namespace velmora::publish
