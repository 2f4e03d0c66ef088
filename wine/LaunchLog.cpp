/*
 * Appends lines to a log file that several threads may share. Opening comes first: it moves an
 * oversized log aside, opens the file and publishes the descriptor number, which the writers load
 * atomically. A failed write is not thrown to the caller but told once on standard error.
 */
#include "wine/LaunchLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "files/FileCalls.h"
#include "files/OwnFile.h"
#include "files/SafeFiles.h"

namespace velmora {

namespace {

// The result is dropped because there is nowhere further to report a failure.
void tellStandardError(const std::string& text) {
    const std::string line = "velmora-launcher: " + text + "\n";
    [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
}

// Moves a log larger than `limit` aside within the folder held for it, never through its path:
// a folder swapped for a link meanwhile cannot redirect the move.
void rotateIfLarger(const Folder& folder, const std::string& name, std::int64_t limit) {
    // A log of exactly `limit` bytes stays. A missing or irregular entry is left for openOwnFile
    // to deal with.
    const auto status = inspectAt(folder, name);
    if (!status || !S_ISREG(status->st_mode) || status->st_size <= limit) return;
    const std::string older = name + ".1";
    if (fileCalls().renameat(folder.descriptor(), name.c_str(), folder.descriptor(),
                             older.c_str()) != 0) {
        tellStandardError("cannot move " + name + " to " + older + " (" + std::strerror(errno) +
                          "); the launch log keeps growing.");
    }
}

}  // namespace

void LaunchLog::open(const Folder& folder, const std::string& name,
                     std::optional<std::int64_t> rotateAbove) {
    if (rotateAbove) rotateIfLarger(folder, name, *rotateAbove);
    file_ = openOwnFile(folder, name, O_WRONLY | O_APPEND | O_CREAT,
                        {.notRegular = "The launch log is not a regular file.",
                         .cannotOpen = "Cannot open the existing launch log."},
                        OtherNames::replaced);
    // Published last, so that a writer finds either -1 and returns, or a descriptor that is
    // already open.
    fd_.store(file_.get());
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
    // A short write sets no errno, so it is reported as a full disk.
    const int error = wrote < 0 ? errno : ENOSPC;
    // The exchange lets one thread alone report, even when several fail at once; the flag is never
    // cleared, so later losses stay silent.
    if (lossReported_.exchange(true)) return;
    // tellStandardError adds its own line feed.
    line.pop_back();
    tellStandardError("cannot write the launch log (" + std::string(std::strerror(error)) +
                      "); lines are missing from it from this one on: " + line);
}

void LaunchLog::commandLog(std::string_view text) const {
    appendLine("launcher_r2 " + std::string(text));
}

std::string sessionFields(const LaunchSession& session) {
    std::tm utc{};
    // The text stays "unknown" if the time cannot be converted. Time 0 gives 1970-01-01T00:00:00Z,
    // 20 characters and a terminator, well within the buffer.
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
