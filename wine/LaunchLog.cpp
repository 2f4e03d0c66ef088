#include "wine/LaunchLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "files/FileCalls.h"
#include "install/Require.h"

namespace velmora {

LaunchLog::~LaunchLog() {
    if (int fd = fd_.load(); fd >= 0) fileCalls().close(fd);
}

void LaunchLog::open(const Location& file) {
    auto status = ProductionGameUpdater::plain(file);
    require(!status || status->isRegular(), "The launch log is not a regular file.");
    // Non-blocking: a pipe put in the log's place must not hold the launch.
    int fd = fileCalls().openat(AT_FDCWD, file.c_str(),
                                O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                                0600);
    require(fd >= 0, "Cannot open the existing launch log.");
    fd_.store(fd);
}

void LaunchLog::appendLine(std::string_view text) const {
    int fd = fd_.load();
    if (fd < 0) return;
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text).push_back('\n');
    // One write keeps lines from both threads whole in an O_APPEND file; the result is ignored.
    [[maybe_unused]] ssize_t ignored = fileCalls().write(fd, line.data(), line.size());
}

void LaunchLog::commandLog(std::string_view text) const {
    appendLine("launcher_r2 " + std::string(text));
}

}  // namespace velmora
