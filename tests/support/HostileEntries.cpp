/*
 * Swaps an entry that already exists for something of another kind, owner or location, so that
 * tests can see how code reacts to it. nameOf supplies the words for test messages.
 */
#include "tests/support/HostileEntries.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace velmora::test {

namespace fs = std::filesystem;

namespace {

// Bound in a short folder and moved into place, since a socket's address is limited to 107 bytes.
void makeSocket(const fs::path& at) {
    // An array and not a pointer to a literal, because mkdtemp writes the chosen name into it.
    char folder[] = "/tmp/velmora-socket-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const fs::path bound = fs::path(folder) / "s";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Fits with room to spare: the folder's 26 characters and "/s" make 28.
    std::strcpy(address.sun_path, bound.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // Only expected, not asserted, so that the descriptor is closed even after a failure.
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    // The entry stays a socket after the close and the move, though nothing listens on it. A
    // rename cannot cross file systems, so `at` must be on the one that holds /tmp.
    fs::rename(bound, at);
    fs::remove(folder);
}

}  // namespace

const char* nameOf(Hostile kind) {
    switch (kind) {
        case Hostile::link:
            return "a link to a valid target";
        case Hostile::fifo:
            return "a fifo";
        case Hostile::socket:
            return "a socket";
        case Hostile::foreign:
            return "an entry owned by uid 65534";
        case Hostile::folder:
            return "a folder";
    }
    // Reached only by a value outside the enum.
    return "";
}

// A failed assertion leaves just this function, so the caller goes on unless it checks for the
// failure itself.
void makeHostile(Hostile kind, const fs::path& at, const fs::path& elsewhere) {
    switch (kind) {
        case Hostile::link:
            fs::rename(at, elsewhere / "target");
            // `elsewhere` should be absolute, since a relative target would be resolved from the
            // link's own folder.
            fs::create_symlink(elsewhere / "target", at);
            return;
        case Hostile::fifo:
            // The name must be free first, as mkfifo refuses an existing one.
            fs::remove_all(at);
            ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
            return;
        case Hostile::socket:
            fs::remove_all(at);
            makeSocket(at);
            return;
        case Hostile::foreign:
            // lchown changes a link itself and not what it leads to.
            ASSERT_EQ(::lchown(at.c_str(), 65534, 65534), 0);
            return;
        case Hostile::folder:
            fs::remove_all(at);
            fs::create_directory(at);
            return;
    }
}

}  // namespace velmora::test
