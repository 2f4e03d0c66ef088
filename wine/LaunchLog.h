#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "updater/ProductionGameUpdater.h"
#include "updater/Text.h"

namespace velmora {

// The launch log: opened once, then appended to from any thread, one write per line. Writing
// never fails an operation; a failed write is ignored.
class LaunchLog {
  public:
    LaunchLog() = default;
    ~LaunchLog();
    LaunchLog(const LaunchLog&) = delete;
    LaunchLog& operator=(const LaunchLog&) = delete;

    // Opens the file for appending, creating it with mode 0600; fails through require when the
    // path is not a regular file or cannot be opened. Call once, before any other thread writes.
    void open(const Location& file);

    bool isOpen() const { return fd_.load() >= 0; }
    // The open descriptor, or -1; children get it as standard output and error.
    int descriptor() const { return fd_.load(); }

    // Appends text and a line feed, as one write; nothing when the log is not open.
    void appendLine(std::string_view text) const;
    // A launcher line: "launcher_r2 " + text.
    void commandLog(std::string_view text) const;

  private:
    std::atomic<int> fd_{-1};
};

}  // namespace velmora
