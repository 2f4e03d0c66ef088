#pragma once

#include <filesystem>
#include <string>

#include "updater/ProductionGameUpdater.h"

namespace velmora::test {

// A fresh folder for one test, removed with everything in it afterwards.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& relative) const { return path_ / relative; }

  private:
    std::filesystem::path path_;
};

void writeFile(const std::filesystem::path& path, std::string_view content, mode_t mode = 0644);
std::string readFile(const std::filesystem::path& path);
mode_t permissionsOf(const std::filesystem::path& path);

// Runs `body` and answers the user-visible text of the Error it throws, or "(no error)".
template <typename Body>
std::string errorText(Body&& body) {
    try {
        body();
    } catch (const Error& error) {
        return error.text();
    }
    return "(no error)";
}

bool runningAsRoot();

}  // namespace velmora::test
