#include "files/StagedFile.h"

#include <fcntl.h>

#include <cerrno>

#include "files/Inspection.h"

namespace velmora {

namespace {
using Invalid = ProductionGameUpdater::Invalid;
constexpr off_t writebackStep = 8 << 20;
}  // namespace

StagedFile::StagedFile(const Location& at, std::uint16_t mode)
    : at_(at), place_(at), name_(stagingName()) {
    if (place_.error() != 0) throw Invalid("Cannot stage update output.");
    file_ =
        Descriptor(fileCalls().openat(place_.folder(), name_.c_str(),
                                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!file_.valid()) throw Invalid("Cannot stage update output.");
}

StagedFile::~StagedFile() {
    file_ = Descriptor();
    if (!renamed_) fileCalls().unlinkat(place_.folder(), name_.c_str(), 0);
}

void StagedFile::write(std::span<const std::uint8_t> data) {
    while (!data.empty()) {
        const ssize_t wrote = fileCalls().write(file_.get(), data.data(), data.size());
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) throw FileError("written", at_, wrote < 0 ? errno : EIO);
        data = data.subspan(static_cast<std::size_t>(wrote));
        written_ += wrote;
    }
    // The disk starts on what has arrived while the rest is still coming, so the flush at the end
    // waits for little; whether the hint is taken changes nothing else.
    if (written_ - handedToDisk_ >= writebackStep) {
        fileCalls().startWriteback(file_.get(), handedToDisk_, written_ - handedToDisk_);
        handedToDisk_ = written_;
    }
}

void StagedFile::commit() {
    if (fileCalls().fsync(file_.get()) != 0) throw FileError("saved", at_, errno);
    if (file_.close() != 0) throw FileError("closed", at_, errno);
    if (fileCalls().renameat(place_.folder(), name_.c_str(), place_.folder(), place_.name()) != 0) {
        throw Invalid("Cannot replace update file.");
    }
    renamed_ = true;
    durability::point("rename");
    syncFolder(place_.folder());
}

}  // namespace velmora
