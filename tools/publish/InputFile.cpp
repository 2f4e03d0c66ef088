#include "tools/publish/InputFile.h"

#include <fcntl.h>

namespace velmora::publish {

InputFile::InputFile(const std::filesystem::path& path, Links links) {
    // Without blocking, so that a FIFO in place of a file cannot hang the run.
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (links == Links::refuse ? O_NOFOLLOW : 0);
    fd_ = ::open(path.c_str(), flags);
    if (fd_ < 0) openError_ = errno;
}

InputFile::~InputFile() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace velmora::publish
