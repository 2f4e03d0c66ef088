/*
 * Checks, plans and writes the content-addressed files of a channel folder, then puts its listing
 * in place. A run asks missing() which contents need work, may use planned() to learn the result
 * without writing, calls store() and ends with commit() or keep(). Checks and writes both note the
 * state of good files in the shared StoredRecord, which lets a later missing() skip reading them.
 * Each release file goes through one read that feeds its digest, chunks, stored file and
 * compressed copy together; the finer index takes a second read. The paths gathered in created_
 * are what the destructor removes when neither ending was reached.
 */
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
#include "tools/publish/CopyEncoder.h"
#include "tools/publish/Folders.h"
#include "tools/publish/InputFile.h"
#include "tools/publish/OutputFile.h"
#include "tools/publish/TestHooks.h"
#include "updater/ChunkIndex.h"
#include "updater/CompressedCopy.h"
#include "updater/FinerChunks.h"
#include "updater/Invalid.h"
#include "updater/ParallelChecks.h"

namespace velmora::publish {

namespace {

namespace fs = std::filesystem;
using Updater = ProductionGameUpdater;

std::string openProblem(const InputFile& file) {
    return file.openError() == ENOENT
               ? std::string("is missing")
               : std::string("cannot be opened: ") + std::strerror(file.openError());
}

// Asks the open descriptor and not the path, so the answer is about the very file that is read
// next. On success status is filled for the caller, which uses it for the size and as the state
// before the read.
std::optional<std::string> notRegularProblem(const InputFile& file, struct stat& status) {
    if (::fstat(file.fd(), &status) != 0 || !S_ISREG(status.st_mode))
        return "is not a regular file";
    return std::nullopt;
}

// The change time is compared as well as the modification time because a program can set the
// latter back, while the system moves the former on every write. Device and inode tell a replaced
// file from the same one.
bool sameState(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// A file read whole and found right is noted in the state it kept from before the read to after.
void noteIntact(StoredRecord* record, const std::string& name, const InputFile& file,
                const struct stat& before) {
    // A file written to during the read would have a digest that no longer describes it, so it is
    // noted only when both states agree. Leaving it out is no error: the next run just reads it
    // again.
    struct stat after {};
    if (record && ::fstat(file.fd(), &after) == 0 && sameState(before, after))
        record->note(name, after);
}

// Checks the stored file's size and digest, and hands every piece of it to `chunker` as well.
std::optional<std::string> storedFileProblem(const fs::path& files, const Updater::Row& row,
                                             Chunker* chunker, StoredRecord* record) {
    // The stored name is the digest itself, so the row alone finds the file.
    const InputFile file(files / row.sha256, InputFile::Links::refuse);
    if (!file.opened()) return openProblem(file);
    struct stat status {};
    if (auto problem = notRegularProblem(file, status)) return problem;
    // A wrong size is settled before the read, which spares hashing a large file that cannot
    // match.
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
    // The chunker has been fed by now whatever the outcome, so its chunks mean something only when
    // this function reports no problem.
    if (digest.hexDigest() != row.sha256) return "does not have the listed SHA-256";
    noteIntact(record, row.sha256, file, status);
    return std::nullopt;
}

// The finer chunks of each chunk of the file at `path`, read again piece by piece; nothing when it
// cannot be read whole.
std::optional<std::vector<std::vector<Chunk>>> finerOf(const fs::path& path,
                                                       const std::vector<Chunk>& chunks) {
    const InputFile file(path, InputFile::Links::refuse);
    if (!file.opened()) return std::nullopt;
    std::vector<std::vector<Chunk>> finer;
    Bytes current;
    std::size_t number = 0;
    const int error = file.readPieces([&](std::span<const std::uint8_t> piece) {
        // Pieces and chunks end at different places, so current carries the unfinished chunk over.
        // With chunks of 5 and 3 bytes and pieces of 4 and 4, the first piece leaves 4 bytes
        // waiting; the second gives 1 to finish the first chunk and 3 to make up the second. Bytes
        // after the last chunk are passed over.
        while (!piece.empty() && number < chunks.size()) {
            const auto want = static_cast<std::size_t>(chunks[number].length) - current.size();
            const auto taken = std::min(want, piece.size());
            current.insert(current.end(), piece.begin(),
                           piece.begin() + static_cast<std::ptrdiff_t>(taken));
            piece = piece.subspan(taken);
            if (current.size() == static_cast<std::size_t>(chunks[number].length)) {
                finer.push_back(finerChunksOf(current, chunks[number].offset));
                current.clear();
                ++number;
            }
        }
        return true;
    });
    // A file that has become shorter leaves chunks unfilled, which counts as not read whole, just
    // like a read error.
    if (error || number != chunks.size()) return std::nullopt;
    return finer;
}

// The finer index the file at `path` with `chunks` has.
std::optional<Bytes> finerIndexOf(const fs::path& path, const Updater::Row& row,
                                  const std::vector<Chunk>& chunks) {
    const auto finer = finerOf(path, chunks);
    if (!finer) return std::nullopt;
    return writeFinerIndex({row.bytes, row.sha256, chunks}, *finer);
}

// Reads the stored index as launchers do, at most one byte past their limit, and compares it
// with the chunks of the intact file.
std::optional<std::string> storedIndexProblem(const fs::path& files, const Updater::Row& row,
                                              const std::vector<Chunk>& chunks,
                                              StoredRecord* record) {
    const std::string name = ChunkIndex::fileName(row.sha256);
    const InputFile file(files / name, InputFile::Links::refuse);
    if (!file.opened()) return openProblem(file);
    struct stat status {};
    if (auto problem = notRegularProblem(file, status)) return problem;
    // The limit follows from the size of the indexed file, so it bounds the memory used here
    // however large the stored index is.
    const auto limit = static_cast<std::size_t>(ChunkIndex::sizeLimit(row.bytes));
    Bytes data;
    if (const int error = file.readPieces([&](std::span<const std::uint8_t> piece) {
            // Data holds at most limit bytes on entry, so the subtraction cannot wrap. With a
            // limit of 100, 90 bytes held and a piece of 50, only 11 are taken; that makes 101 and
            // ends the read.
            data.insert(data.end(), piece.begin(),
                        piece.begin() + static_cast<std::ptrdiff_t>(
                                            std::min(piece.size(), limit + 1 - data.size())));
            return data.size() <= limit;
        })) {
        return std::string("cannot be read: ") + std::strerror(error);
    }
    try {
        // The index must parse for this size and digest and also match the chunks just cut from
        // the file, since a well-formed index can still describe other boundaries.
        if (readChunkIndex(data, row.bytes, row.sha256).chunks != chunks)
            return "does not list the chunks of its file";
    } catch (const ChunkIndex::Refused& refused) {
        return "is refused as launchers would refuse it: " + refused.reason();
    }
    // The finer index beside it must be exactly the one of the file's chunks.
    const std::string finerName = FinerIndex::fileName(row.sha256);
    const InputFile finer(files / finerName, InputFile::Links::refuse);
    if (!finer.opened()) return "has no finer index beside it: " + openProblem(finer);
    struct stat finerStatus {};
    if (auto problem = notRegularProblem(finer, finerStatus))
        return "has a finer index that " + *problem;
    Bytes finerData;
    if (const int error = finer.readPieces([&](std::span<const std::uint8_t> piece) {
            finerData.insert(finerData.end(), piece.begin(), piece.end());
            // The exact encoded size is known from the chunks, so reading stops once the data is
            // longer and can no longer be equal.
            return static_cast<std::int64_t>(finerData.size()) <=
                   FinerIndex::encodedBytes({row.bytes, row.sha256, chunks});
        })) {
        return std::string("has a finer index that cannot be read: ") + std::strerror(error);
    }
    // Builds the expected finer index from the stored file and compares all bytes. If that file
    // cannot be read whole there is no expected value, which also counts as different.
    if (finerIndexOf(files / row.sha256, row, chunks) != finerData) {
        return "has a finer index that does not list the finer chunks of its file";
    }
    // Both indexes are noted only after both have passed, because missing() skips a content on the
    // strength of the two together.
    noteIntact(record, name, file, status);
    noteIntact(record, finerName, finer, finerStatus);
    return std::nullopt;
}

// Whether the record vouches for the stored file `name` as it is now.
bool vouched(const StoredRecord& record, const fs::path& files, const std::string& name) {
    struct stat now {};
    // Looks at the entry itself without following a link, so a symbolic link put in place of a
    // stored file is never vouched for and gets a full check.
    return ::lstat((files / name).c_str(), &now) == 0 && S_ISREG(now.st_mode) &&
           record.vouchesFor(name, now);
}

// One read of a release file: into its stored copy when `to` is given, through the chunker when
// `chunked`, and into its compressed copy when `copy` is given; answers the chunks.
std::vector<Chunk> readRelease(const Updater::Row& row, const ReleaseFile& source, OutputFile* to,
                               bool chunked, CopyEncoder* copy = nullptr) {
    const InputFile from(source.location, InputFile::Links::refuse);
    if (!from.opened()) refuseFile("open", source.location, from.openError());
    Sha256 digest;
    Chunker chunker;
    std::int64_t bytes = 0;
    // Everything is written and encoded before the digest is known, so the outputs must stay
    // uncommitted until this function returns. The chunks it answers are of use only when chunked
    // is set, as the chunker otherwise sees no data.
    const int error = from.readPieces([&](std::span<const std::uint8_t> piece) {
        if (to) to->write(piece);
        if (chunked) chunker.update(piece);
        if (copy) copy->update(piece);
        digest.update(piece);
        bytes += static_cast<std::int64_t>(piece.size());
        return true;
    });
    if (error) refuseFile("read", source.location, error);
    // The row was made from an earlier look at the file. Comparing size and digest at the end
    // keeps content that has changed since from being stored under the old digest.
    if (bytes != row.bytes || digest.hexDigest() != row.sha256) {
        refuse(wholePath(source.location) + " changed while it was published; publish again");
    }
    return chunker.finish();
}

// What a run learnt of one content's compressed copy.
void countCopy(Copies& copies, const Updater::Row& row, std::optional<std::int64_t> copyBytes) {
    // No size means no copy was kept, and nothing is counted. A 1000-byte file with a 600-byte
    // copy adds 600 to bytes and 400 to saved.
    if (!copyBytes) return;
    ++copies.files;
    copies.bytes += *copyBytes;
    copies.saved += row.bytes - *copyBytes;
}

// A copy is made only together with its file, so an intact file that merely lacks its index gets
// none. The link status is used so that even a dangling link counts as an existing copy and is
// left alone.
bool needsCopy(const PendingContent& pending, const fs::path& files) {
    return pending.file && mayHaveCopy(pending.content.row) &&
           !fs::exists(
               fs::symlink_status(files / CompressedCopy::fileName(pending.content.row.sha256)));
}

}  // namespace

bool mayHaveCopy(const Updater::Row& row) {
    return row.bytes >= CompressedCopy::smallestCopiedFile;
}

std::optional<std::string> storedCopyProblem(const fs::path& files, const Updater::Row& row) {
    const InputFile file(files / CompressedCopy::fileName(row.sha256), InputFile::Links::refuse);
    if (!file.opened()) {
        // A copy is optional, so a missing one is no problem, while any other failure to open it
        // is.
        return file.openError() == ENOENT ? std::nullopt : std::optional(openProblem(file));
    }
    struct stat status {};
    if (auto problem = notRegularProblem(file, status)) return problem;
    const std::int64_t limit = CompressedCopy::sizeLimit(row.bytes);
    // Checked before decoding, so an oversized copy is turned down without reading it.
    if (status.st_size > limit) {
        return "holds " + byteCount(status.st_size) + ", more than the " + byteCount(limit) +
               " launchers accept for a file of " + byteCount(row.bytes);
    }
    Sha256 digest;
    try {
        CopyDecoder decoder(row.bytes, [&](auto piece) { digest.update(piece); });
        if (const int error = file.readPieces([&](std::span<const std::uint8_t> piece) {
                decoder.update(piece);
                return true;
            })) {
            return std::string("cannot be read: ") + std::strerror(error);
        }
        decoder.finish();
        // The decoded bytes are hashed as they come and never held together. The copy is right
        // only if they give the size and digest of the original file, not of the compressed data.
        if (decoder.decoded() != row.bytes || digest.hexDigest() != row.sha256) {
            return "does not decode to its file";
        }
    } catch (const Invalid& refused) {
        return "is refused as launchers would refuse it: " + refused.text();
    }
    return std::nullopt;
}

bool needsChunkIndex(const Updater::Row& row) {
    return row.bytes >= ChunkIndex::smallestIndexedFile;
}

StoredProblems storedProblems(const fs::path& files, const Updater::Row& row,
                              StoredRecord* record) {
    if (!needsChunkIndex(row)) return {storedFileProblem(files, row, nullptr, record), {}};
    Chunker chunker;
    StoredProblems problems{storedFileProblem(files, row, &chunker, record), std::nullopt};
    // Only an intact file yields chunks worth comparing. A damaged one leaves the index
    // unreported, and missing() makes up for that by having both written.
    if (!problems.file) problems.index = storedIndexProblem(files, row, chunker.finish(), record);
    return problems;
}

std::optional<Bytes> servedEnvelope(const fs::path& channel) {
    const fs::path published = channel / "mac.json";
    // A dangling link counts as a listing that is there, so it leads to a refusal on opening and
    // is not taken for a channel without one.
    if (!fs::exists(fs::symlink_status(published))) return std::nullopt;
    return readInputFile(published, Updater::envelopeLimit);
}

ChannelWriter::ChannelWriter(fs::path channel, StoredRecord& record, bool checkStored)
    : channel_(std::move(channel)), record_(record), checkStored_(checkStored) {}

ChannelWriter::~ChannelWriter() {
    // Runs on every way out, also when store() or commit() throws, so the caller needs no cleanup
    // of its own.
    if (!committed_) removeCreated(created_);
}

void ChannelWriter::created(const fs::path& path) {
    // The workers in store() add their paths at the same time, and the lock keeps the vector
    // whole.
    std::lock_guard guard(lock_);
    created_.push_back(path);
}

std::vector<PendingContent> ChannelWriter::missing(const std::vector<Content>& contents) const {
    std::vector<const Content*> distinct;
    std::set<std::string> seen;
    for (const auto& content : contents) {
        // Contents with equal bytes share one stored file. The first row with a digest stands for
        // all of them, which also keeps two workers off the same name.
        if (seen.insert(content.row.sha256).second) distinct.push_back(&content);
    }
    const fs::path files = channel_ / "files";
    // Each worker fills only its own slot, so the results need no lock and keep the order of the
    // contents.
    std::vector<std::optional<PendingContent>> found(distinct.size());
    runChecks(distinct.size(), everyCore(), [&](std::size_t i) {
        const Updater::Row& row = distinct[i]->row;
        const bool indexed = needsChunkIndex(row);
        // An indexed file is skipped only when the record vouches for all three: the file, its
        // chunk index and its finer index. If one is in doubt, the full check runs.
        if (!checkStored_ && vouched(record_, files, row.sha256) &&
            (!indexed || (vouched(record_, files, ChunkIndex::fileName(row.sha256)) &&
                          vouched(record_, files, FinerIndex::fileName(row.sha256))))) {
            return;
        }
        const auto problems = storedProblems(files, row, &record_);
        // A file written again gets its index written again with it.
        const bool index = indexed && (problems.file || problems.index);
        if (problems.file || index) found[i] = {*distinct[i], problems.file.has_value(), index};
    });
    std::vector<PendingContent> pending;
    for (auto& content : found) {
        if (content) pending.push_back(std::move(*content));
    }
    return pending;
}

BesideFiles ChannelWriter::planned(const std::vector<PendingContent>& pending,
                                   const Release& release) const {
    const fs::path files = channel_ / "files";
    std::vector<const PendingContent*> read;
    for (const auto& content : pending) {
        // A content that needs only its file written adds nothing beside it, so its release file
        // is not read here.
        if (content.index || needsCopy(content, files)) read.push_back(&content);
    }
    std::vector<StoredContent> found(read.size());
    runChecks(read.size(), everyCore(), [&](std::size_t i) {
        const auto& row = read[i]->content.row;
        std::optional<CopyEncoder> copy;
        // The encoder's output is thrown away; only the size that finish() reports is wanted, and
        // it goes through the same worthKeeping test as in store().
        if (needsCopy(*read[i], files)) copy.emplace(row.bytes, [](auto) {});
        found[i].chunks = readRelease(row, release.at(row.path), nullptr, read[i]->index,
                                      copy ? &*copy : nullptr);
        if (!copy) return;
        const std::int64_t bytes = copy->finish();
        if (CompressedCopy::worthKeeping(bytes, row.bytes)) found[i].copyBytes = bytes;
    });
    BesideFiles planned;
    for (std::size_t i = 0; i < read.size(); ++i) {
        const auto& row = read[i]->content.row;
        if (read[i]->index) planned.chunks[row.sha256] = std::move(found[i].chunks);
        countCopy(planned.copies, row, found[i].copyBytes);
    }
    return planned;
}

ChannelWriter::StoredContent ChannelWriter::store(const PendingContent& pending,
                                                  const ReleaseFile& source) {
    const Updater::Row& row = pending.content.row;
    const fs::path files = channel_ / "files";
    const fs::path stored = files / row.sha256;
    // Looked up before the commit, since afterwards the name exists either way. A damaged file
    // that gets replaced is not listed as created, so dropping the writer does not remove it.
    const bool existed = fs::exists(fs::symlink_status(stored));
    std::optional<OutputFile> to;
    if (pending.file) to.emplace(stored, 0644);
    // The copy is written beside the file and kept only where it saves enough.
    const fs::path copyPath = files / CompressedCopy::fileName(row.sha256);
    // Declared before the encoder, which writes into it, so that it also outlives the encoder.
    std::optional<OutputFile> copyFile;
    std::optional<CopyEncoder> copy;
    if (needsCopy(pending, files)) {
        copyFile.emplace(copyPath, 0644);
        copy.emplace(row.bytes,
                     [&](std::span<const std::uint8_t> piece) { copyFile->write(piece); });
    }
    StoredContent content{
        readRelease(row, source, to ? &*to : nullptr, pending.index, copy ? &*copy : nullptr), {}};
    if (to) {
        // Reached only after readRelease has confirmed the digest, so the name never receives
        // other content. The state noted is the one commit() returns.
        record_.note(row.sha256, to->commit());
        if (!existed) created(stored);
    }
    if (copy) {
        const std::int64_t bytes = copy->finish();
        if (CompressedCopy::worthKeeping(bytes, row.bytes)) {
            record_.note(CompressedCopy::fileName(row.sha256), copyFile->commit());
            // Needs no check for an earlier copy: needsCopy() was true only because nothing had
            // this name.
            created(copyPath);
            content.copyBytes = bytes;
        }
    }
    if (!pending.index) return content;
    const std::string indexName = ChunkIndex::fileName(row.sha256);
    const bool indexExisted = fs::exists(fs::symlink_status(files / indexName));
    OutputFile out(files / indexName, 0644);
    out.write(writeChunkIndex({row.bytes, row.sha256, content.chunks}));
    record_.note(indexName, out.commit());
    if (!indexExisted) created(files / indexName);
    const std::string finerName = FinerIndex::fileName(row.sha256);
    // Reads the release file a second time, because the finer chunks can be cut only once the
    // chunk boundaries are known.
    const auto finer = finerIndexOf(source.location, row, content.chunks);
    if (!finer)
        refuse(wholePath(source.location) + " changed while it was published; publish again");
    const bool finerExisted = fs::exists(fs::symlink_status(files / finerName));
    OutputFile finerOut(files / finerName, 0644);
    finerOut.write(*finer);
    record_.note(finerName, finerOut.commit());
    if (!finerExisted) created(files / finerName);
    return content;
}

BesideFiles ChannelWriter::store(const std::vector<PendingContent>& pending,
                                 const Release& release) {
    const auto folders = createFolders(channel_ / "files");
    // The folders are recorded before the files that go inside them, and before the workers start,
    // so no lock is taken.
    created_.insert(created_.end(), folders.begin(), folders.end());
    std::vector<StoredContent> stored(pending.size());
    runChecks(pending.size(), everyCore(), [&](std::size_t i) {
        stored[i] = store(pending[i], release.at(pending[i].content.row.path));
    });
    // Brings the new names to disk before commit() can publish a listing that refers to them.
    syncFolder(channel_ / "files");
    BesideFiles written;
    for (std::size_t i = 0; i < pending.size(); ++i) {
        const auto& row = pending[i].content.row;
        if (pending[i].index) written.chunks[row.sha256] = std::move(stored[i].chunks);
        countCopy(written.copies, row, stored[i].copyBytes);
    }
    return written;
}

void ChannelWriter::commit(const Bytes& envelope, const std::optional<Bytes>& served) {
    testHooks::commitPoint();
    // Compares whole envelopes, so any difference in bytes counts, as does a listing that has
    // appeared or gone since the run began. The test hook runs first, so a change made there is
    // noticed here.
    if (servedEnvelope(channel_) != served) throw ServedListingChanged{};
    // The listing goes last: it names only files that are already in place.
    OutputFile listing(channel_ / "mac.json", 0644);
    listing.write(envelope);
    listing.commit();
    // Set before the folder is synced: if the sync throws, the listing is already in place and the
    // destructor must not remove the files it names.
    committed_ = true;
    syncFolder(channel_);
}

}  // namespace velmora::publish
