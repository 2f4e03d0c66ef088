/*
 * Writes a file under a random partial name beside its destination and gives it the final name
 * only in commit. The order is construct, write as often as needed, then commit once. Until
 * commit, the destination is untouched; a failed write, or destruction without commit, removes the
 * partial file. An open descriptor is the sign that there is still a partial file to clean up.
 */
#include "tools/publish/OutputFile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "files/Sha256.h"
#include "platform/posix/Interrupted.h"
#include "tools/publish/Command.h"
#include "tools/publish/TestHooks.h"

namespace velmora::publish {

namespace {

constexpr std::string_view partialSuffix = ".partial";
constexpr std::size_t randomDigits = 16;

std::string randomTag() {
    // Each byte gives two hex digits, so 8 random bytes make the 16 digits of the tag.
    std::uint8_t bytes[randomDigits / 2];
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        refuse(std::string("cannot draw a random name: ") + std::strerror(errno));
    }
    return lowercaseHex(bytes);
}

}  // namespace

bool OutputFile::isPartialName(std::string_view name) {
    if (!name.ends_with(partialSuffix)) return false;
    name.remove_suffix(partialSuffix.size());
    // Asks for at least one character, a dot and the 16 digits, which also keeps the index below
    // from wrapping: "a.0123456789abcdef.partial" passes, ".0123456789abcdef.partial" does not.
    if (name.size() < randomDigits + 2 || name[name.size() - randomDigits - 1] != '.') return false;
    const auto tag = name.substr(name.size() - randomDigits);
    return std::all_of(tag.begin(), tag.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

OutputFile::OutputFile(std::string path, mode_t mode, Existing existing)
    : path_(std::move(path)), mode_(mode), existing_(existing) {
    for (int attempt = 0; !fd_.valid(); ++attempt) {
        partial_ = path_ + "." + randomTag() + std::string(partialSuffix);
        fd_ = Descriptor(
            ::open(partial_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_));
        // Only a name already taken is worth another draw, and the ninth such clash gives up.
        if (!fd_.valid() && (errno != EEXIST || attempt == 8))
            refuseFile("create", partial_, errno);
    }
}

OutputFile::~OutputFile() {
    if (!fd_.valid()) return;
    fd_.close();
    ::unlink(partial_.c_str());
}

// Takes the error number as an argument because close and unlink may change errno; it does not
// return, as refuseFile throws.
void OutputFile::fail(int errorNumber) {
    fd_.close();
    ::unlink(partial_.c_str());
    refuseFile("write", path_, errorNumber);
}

void OutputFile::write(std::span<const std::uint8_t> piece) {
    while (!piece.empty()) {
        const ssize_t wrote =
            retryInterrupted([&] { return ::write(fd_.get(), piece.data(), piece.size()); });
        // A write of 0 bytes makes no progress and would loop for ever, so it is reported as an
        // I/O error.
        if (wrote <= 0) fail(wrote < 0 ? errno : EIO);
        piece = piece.subspan(static_cast<std::size_t>(wrote));
    }
}

struct stat OutputFile::commit() {
    // fchmod sets the exact mode, which the umask may have cut at open. The sync comes before the
    // final name, so that a crash cannot leave that name on content that never reached the disk.
    if (::fchmod(fd_.get(), mode_) != 0 || ::fsync(fd_.get()) != 0) fail(errno);
    if (existing_ == Existing::refuse) {
        // A second name fails when the final name is taken, where a rename would replace it.
        if (::link(partial_.c_str(), path_.c_str()) != 0) {
            const int error = errno;
            fd_.close();
            ::unlink(partial_.c_str());
            if (error == EEXIST) refuse(wholePath(path_) + " already exists; it is never replaced");
            refuseFile("write", path_, error);
        }
        ::unlink(partial_.c_str());
    } else if (::rename(partial_.c_str(), path_.c_str()) != 0) {
        fail(errno);
    }
    testHooks::durableStep();
    // Taken after the rename, which gives the file a new change time.
    struct stat state {};
    const int stated = ::fstat(fd_.get(), &state);
    const int error = errno;
    // close can report a late write error, so its result counts too. By now the final name is in
    // place, and a refusal here does not remove it.
    if (fd_.close() != 0 || stated != 0) refuseFile("write", path_, stated != 0 ? error : errno);
    return state;
}

}  // namespace velmora::publish
