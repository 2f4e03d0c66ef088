/*
 * Opens the launch log and appends lines to it, and formats the fields that identify a launch
 * session. Opening inspects the file, may move an oversized one aside, and only then opens it and
 * publishes the descriptor. Every append starts from that atomic descriptor, so appending before a
 * successful open does nothing. When the log itself cannot be moved or written, the message goes
 * to standard error.
 */
#include "wine/LaunchLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "files/FileCalls.h"
#include "files/Inspection.h"
#include "platform/Require.h"

namespace velmora {

namespace {

void tellStandardError(const std::string& text) {
    const std::string line = "velmora-launcher: " + text + "\n";
    // The result is dropped on purpose: when standard error fails too, no channel is left to
    // report it.
    [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
}

// Moves the log aside within the folder held for it, never through its path: a folder swapped
// for a link meanwhile cannot redirect the move.
void rotate(const Place& place) {
    // For example, "launch.log" becomes "launch.log.1". A failed move is only reported, and the
    // caller goes on to append to the old file.
    const std::string older = std::string(place.name()) + ".1";
    if (fileCalls().renameat(place.folder(), place.name(), place.folder(), older.c_str()) != 0) {
        tellStandardError("cannot move " + std::string(place.name()) + " to " + older + " (" +
                          std::strerror(errno) + "); the launch log keeps growing.");
    }
}

}  // namespace

LaunchLog::~LaunchLog() {
    if (int fd = fd_.load(); fd >= 0) fileCalls().close(fd);
}

void LaunchLog::open(const Location& file, std::optional<std::int64_t> rotateAbove) {
    const Place place(file);
    const auto status = inspect(place);
    require(!status || S_ISREG(status->st_mode), "The launch log is not a regular file.");
    // Strictly larger: with a limit of 8388608, a log of exactly that size stays. This must come
    // before the open, whose O_CREAT then starts a new file under the old name.
    if (status && rotateAbove && status->st_size > *rotateAbove) rotate(place);
    // Non-blocking: a pipe put in the log's place must not hold the launch.
    const int fd = place.error() != 0
                       ? -1
                       : fileCalls().openat(place.folder(), place.name(),
                                            O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW |
                                                O_NONBLOCK | O_CLOEXEC,
                                            0600);
    // Covers both an unusable folder and a failed open, including a symbolic link refused by
    // O_NOFOLLOW. The descriptor is published only after this check.
    require(fd >= 0, "Cannot open the existing launch log.");
    fd_.store(fd);
}

void LaunchLog::appendLine(std::string_view text) const {
    int fd = fd_.load();
    if (fd < 0) return;
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text).push_back('\n');
    // One write keeps lines from both threads whole in an O_APPEND file.
    const ssize_t wrote = fileCalls().write(fd, line.data(), line.size());
    if (wrote == static_cast<ssize_t>(line.size())) return;
    // A short write sets no errno, so ENOSPC stands in: 12 bytes written of a 40-byte line is
    // reported as a full disk.
    const int error = wrote < 0 ? errno : ENOSPC;
    // The exchange lets exactly one failing thread report, even when two fail together.
    if (lossReported_.exchange(true)) return;
    // The line feed goes because tellStandardError adds its own.
    line.pop_back();
    tellStandardError("cannot write the launch log (" + std::string(std::strerror(error)) +
                      "); lines are missing from it from this one on: " + line);
}

void LaunchLog::commandLog(std::string_view text) const {
    appendLine("launcher_r2 " + std::string(text));
}

std::string sessionFields(const LaunchSession& session) {
    std::tm utc{};
    // This text stays when the time cannot be converted; otherwise time 0 gives
    // "1970-01-01T00:00:00Z".
    char time[32] = "unknown";
    if (::gmtime_r(&session.time, &utc)) {
        std::strftime(time, sizeof time, "%Y-%m-%dT%H:%M:%SZ", &utc);
    }
    std::string fields = "version=";
    fields.append(session.version)
        .append(" profile=")
        .append(session.profile)
        .append(" origin=")
        .append(session.origin)
        .append(" time=")
        .append(time)
        .append(" pid=")
        .append(std::to_string(session.pid));
    return fields;
}

}  // namespace velmora
