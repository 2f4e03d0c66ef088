/*
 * Resolves the symbolic links of an absolute path one component at a time. resolveLinks keeps the
 * components still to walk in a queue; a link puts its destination's components at the front, so
 * that they are walked before the rest.
 */
#include "files/LinkResolution.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <deque>
#include <vector>

#include "files/FileCalls.h"

namespace velmora {

namespace {

// Counted over the whole path: the 41st link ends the resolution with nothing, which is how a loop
// stops.
constexpr int linkBudget = 40;

void prependComponents(std::deque<Location>& remaining, const Location& path) {
    std::vector<Location> parts;
    for (const auto& part : path.relative_path()) parts.push_back(part);
    remaining.insert(remaining.begin(), parts.begin(), parts.end());
}

}  // namespace

std::optional<std::string> linkDestination(const Location& path) {
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t got =
            fileCalls().readlinkat(AT_FDCWD, path.c_str(), buffer.data(), buffer.size());
        if (got < 0) return std::nullopt;
        // readlinkat cuts a long text silently, so a full buffer may hold only part of it: 4096
        // bytes in a buffer of 4096 mean another try with 8192.
        if (static_cast<std::size_t>(got) < buffer.size()) {
            return std::string(buffer.data(), static_cast<std::size_t>(got));
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::optional<Location> resolveLinks(const Location& absolutePath) {
    std::deque<Location> remaining;
    prependComponents(remaining, absolutePath);
    Location resolved = "/";
    int links = 0;
    while (!remaining.empty()) {
        Location part = remaining.front();
        remaining.pop_front();
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // What is resolved holds no link any more, so its textual parent is the real one; the
            // parent of "/" is "/".
            resolved = resolved.parent_path();
            continue;
        }
        Location candidate = resolved / part;
        struct stat status {};
        if (fileCalls().fstatat(AT_FDCWD, candidate.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            // Whatever cannot be looked at counts as absent: the state folder's resolution then
            // reaches its mount check, whose message tells the user to allow access.
            resolved = candidate;
            for (const auto& rest : remaining) resolved /= rest;
            break;
        }
        if (!S_ISLNK(status.st_mode)) {
            resolved = candidate;
            continue;
        }
        if (++links > linkBudget) return std::nullopt;
        auto destination = linkDestination(candidate);
        if (!destination) return std::nullopt;
        Location target = *destination;
        if (target.is_absolute()) resolved = "/";
        prependComponents(remaining, target);
    }
    Location standard = resolved.lexically_normal();
    // "/gone/b/.." normalises to "/gone/", whose empty last name is dropped here; "/" itself
    // stays.
    if (standard.has_relative_path() && !standard.has_filename()) standard = standard.parent_path();
    return standard;
}

}  // namespace velmora
