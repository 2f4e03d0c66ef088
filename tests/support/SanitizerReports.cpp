/*
 * Gathers the sanitizer reports of child processes in a folder belonging to this test process.
 * `childEnvironment` names that folder in the options given to children, and `expectNone` turns
 * the files found there into test failures. Both reach it through `folder()`, which creates it on
 * the first call.
 */
#include "tests/support/SanitizerReports.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace velmora::test {

namespace {

// Made on first use, removed when the test process ends; what it held has failed tests already.
class ReportFolder {
  public:
    // The process id in the name keeps test processes running side by side from reading or
    // deleting each other's reports.
    ReportFolder()
        : path_(std::filesystem::temp_directory_path() /
                ("velmora-sanitizer-reports-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(path_);
    }
    ~ReportFolder() {
        // The overload with an error code is used because an exception must not leave a
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

const std::filesystem::path& folder() {
    static const ReportFolder made;
    return made.path();
}

// The test's own options first; ours come last, so they win.
std::string options(const char* name, const std::string& suppressions) {
    const char* own = std::getenv(name);
    std::string value = own ? std::string(own) + ":" : std::string();
    // The sanitizers append a dot and the process id to this path, so children do not overwrite
    // each other: process 4321 writes `report.4321`.
    value += "log_path=" + (folder() / "report").string();
    if (!suppressions.empty()) {
        value += ":suppressions=" + std::string(VELMORA_SOURCE_DIR) + "/tests/support/sanitizers/" +
                 suppressions;
    }
    return std::string(name) + "=" + value;
}

}  // namespace

std::vector<std::string> SanitizerReports::childEnvironment() {
    return {options("ASAN_OPTIONS", ""), options("LSAN_OPTIONS", "lsan.supp"),
            options("UBSAN_OPTIONS", ""), options("TSAN_OPTIONS", "tsan.supp")};
}

void SanitizerReports::expectNone() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder(), error)) {
        std::ifstream file(entry.path());
        const std::string text{std::istreambuf_iterator<char>(file),
                               std::istreambuf_iterator<char>()};
        ADD_FAILURE() << "a child process's sanitizer report, " << entry.path().filename().string()
                      << ":\n"
                      << text;
        // Left in place, the report would fail the next test that looks as well.
        std::filesystem::remove(entry.path(), error);
    }
}

}  // namespace velmora::test
