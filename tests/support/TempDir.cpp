/*
 * Gives a test its own scratch folder, and small helpers to write and read files and to query
 * permissions and the user.
 */
#include "tests/support/TempDir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace velmora::test {

TempDir::TempDir() {
    // `mkdtemp` replaces the six X in place, so it needs a writable string, which holds the real
    // name afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Tests may leave folders without permissions; give them back before removing.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // Links are skipped because `chmod` follows them and could change something outside the
        // folder.
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            ::chmod(it->path().c_str(), 0700);
        }
    }
    std::filesystem::remove_all(path_, ignored);
}

void writeFile(const std::filesystem::path& path, std::string_view content, mode_t mode) {
    std::filesystem::create_directories(path.parent_path());
    {
        // The inner block closes the file before its mode is set. The explicit `chmod` gives
        // exactly `mode`, whatever the umask.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        if (!out) throw std::runtime_error("cannot write " + path.string());
    }
    ::chmod(path.c_str(), mode);
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

mode_t permissionsOf(const std::filesystem::path& path) {
    struct stat status {};
    // `lstat` describes a link itself, not its target. A path that cannot be examined answers 0.
    if (::lstat(path.c_str(), &status) != 0) return 0;
    // Drops the file type: 0100644 becomes 0644.
    return status.st_mode & 07777;
}

bool runningAsRoot() {
    return ::geteuid() == 0;
}

}  // namespace velmora::test
