/*
 * Makes freshly written test files look old by moving both sides: their times go back an hour and
 * the clock goes forward an hour. At 12:00 the files say 11:00 and the clock 13:00.
 */
#include "tests/support/SettledFiles.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <stdexcept>

namespace velmora::test {

namespace {

// One hour in nanoseconds; divided by 1'000'000'000 it gives 3600 seconds.
constexpr std::int64_t hour = 3'600'000'000'000;

FileCalls stampedBack(const Location& folder) {
    const timespec anHourAgo{.tv_sec = ::time(nullptr) - hour / 1'000'000'000, .tv_nsec = 0};
    const timespec times[2] = {anHourAgo, anHourAgo};
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        if (::utimensat(AT_FDCWD, entry.path().c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
            throw std::runtime_error("cannot stamp " + entry.path().string());
        }
    }
    FileCalls calls = fileCalls();
    // Captures the former clock by value; calling through `calls` instead would make the new clock
    // call itself.
    calls.stampClock = [real = calls.stampClock] { return real() + hour; };
    return calls;
}

}  // namespace

SettledFiles::SettledFiles(const Location& folder) : scope_(stampedBack(folder)) {}

}  // namespace velmora::test
