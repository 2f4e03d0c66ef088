/*
 * Takes the home folder from the environment first and from the password database second, and
 * throws when both come up empty.
 */
#include "platform/posix/HomeFolder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/Error.h"

namespace velmora {

std::filesystem::path homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf answers -1 when it knows no limit, so 16384 bytes are used then. The entry's
    // strings, pw_dir among them, live in this buffer.
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && *found->pw_dir) {
        return found->pw_dir;
    }
    throw PlatformError("The home folder of the current user cannot be found.");
}

}  // namespace velmora
