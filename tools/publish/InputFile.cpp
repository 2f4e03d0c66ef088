#include "tools/publish/InputFile.h"

#include <fcntl.h>

#include <cerrno>

namespace velmora::publish {

InputFile::InputFile(const std::filesystem::path& path, Links links) {
    // Without blocking, so that a FIFO in place of a file cannot hang the run.
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (links == Links::refuse ? O_NOFOLLOW : 0);
    fd_ = Descriptor(::open(path.c_str(), flags));
    if (!fd_.valid()) openError_ = errno;
}

}  // namespace velmora::publish
