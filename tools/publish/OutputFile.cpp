/*
 * Builds a file under its partial name and moves it to the final name in a single rename. The
 * constructor opens the partial file, write may then be called any number of times, and commit
 * comes last. While the descriptor is open the partial file still has to be deleted, which the
 * destructor does if commit was not reached.
 */
#include "tools/publish/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/Interrupted.h"
#include "tools/publish/Command.h"

namespace velmora::publish {

OutputFile::OutputFile(std::string path, mode_t mode)
    : path_(std::move(path)), partial_(partialName(path_)), mode_(mode) {
    fd_ = Descriptor(
        ::open(partial_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode_));
    if (!fd_.valid()) refuseFile("create", partial_, errno);
}

OutputFile::~OutputFile() {
    if (!fd_.valid()) return;
    fd_.close();
    ::unlink(partial_.c_str());
}

void OutputFile::fail(int errorNumber) {
    fd_.close();
    ::unlink(partial_.c_str());
    refuseFile("write", path_, errorNumber);
}

void OutputFile::write(std::span<const std::uint8_t> piece) {
    while (!piece.empty()) {
        const ssize_t wrote =
            retryInterrupted([&] { return ::write(fd_.get(), piece.data(), piece.size()); });
        // A write may take fewer bytes than offered, so the loop goes on from there; an answer of
        // 0 would repeat forever and is reported as EIO.
        if (wrote <= 0) fail(wrote < 0 ? errno : EIO);
        piece = piece.subspan(static_cast<std::size_t>(wrote));
    }
}

void OutputFile::commit() {
    // An existing partial file of a killed run keeps its own bits; ours are the ones asked for.
    if (::fchmod(fd_.get(), mode_) != 0 || ::fsync(fd_.get()) != 0) fail(errno);
    if (fd_.close() != 0) {
        // errno is saved first because unlink may overwrite it.
        const int error = errno;
        ::unlink(partial_.c_str());
        refuseFile("write", path_, error);
    }
    if (::rename(partial_.c_str(), path_.c_str()) != 0) {
        const int error = errno;
        ::unlink(partial_.c_str());
        refuseFile("write", path_, error);
    }
}

}  // namespace velmora::publish
