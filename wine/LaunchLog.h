#pragma once

#include <sys/types.h>

#include <atomic>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "files/Folder.h"
#include "platform/LogText.h"

namespace velmora {

// The launch log: opened once, then appended to from any thread, one write per line. Writing
// never fails an operation; the first line that cannot be written is reported on standard error
// instead of vanishing.
class LaunchLog {
  public:
    static constexpr const char* fileName = "launch.log";
    // The size past which a launch moves the log aside before it begins.
    static constexpr std::int64_t rotationSize = 8 * 1024 * 1024;

    LaunchLog() = default;
    LaunchLog(const LaunchLog&) = delete;
    LaunchLog& operator=(const LaunchLog&) = delete;

    // Opens the file `name` of the held folder for appending, creating it with mode 0600; fails
    // through require when it is not a regular file or cannot be opened. With `rotateAbove`, a
    // log larger than that first becomes `<name>.1` beside it, replacing the one there: one
    // generation is kept. Only the holder of the installation lock rotates. Call once, before
    // any other thread writes.
    void open(const Folder& folder, const std::string& name,
              std::optional<std::int64_t> rotateAbove = std::nullopt);

    bool isOpen() const { return fd_.load() >= 0; }
    // The open descriptor, or -1; children get it as standard output and error.
    int descriptor() const { return fd_.load(); }

    // Appends text and a line feed, as one write; nothing when the log is not open.
    void appendLine(std::string_view text) const;
    // A launcher line: "launcher_r2 " + text.
    void commandLog(std::string_view text) const;

  private:
    // Owned here; its number is published in fd_ for the threads that write.
    Descriptor file_;
    std::atomic<int> fd_{-1};
    mutable std::atomic<bool> lossReported_{false};
};

// Who is writing to the log: the fields of the session line that opens every launch's part
// of the log, "version=… profile=… origin=… time=… pid=…", the time in UTC as ISO 8601 to
// the second.
struct LaunchSession {
    std::string_view version;
    std::string_view profile;
    std::string_view origin;
    std::time_t time = 0;
    pid_t pid = 0;
};
std::string sessionFields(const LaunchSession& session);

}  // namespace velmora
