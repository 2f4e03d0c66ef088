// A file of several mapping windows is hashed from the page cache where it is there, and read where
// it is not; a file that shrinks or grows while it is hashed gives the digest of what it holds, and
// the launcher survives the bus error a shrinking mapped file raises.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <barrier>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "files/FileCalls.h"
#include "files/ResidentMapping.h"
#include "files/SafeFiles.h"
#include "tests/support/TempDir.h"
#include "updater/Hex.h"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t window = ResidentMapping::windowBytes;

std::string patterned(std::size_t size, std::size_t seed = 0) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(((i * 7919) >> 9) + seed);
    return bytes;
}

std::string digestOf(std::string_view bytes) {
    return sha({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// Each case gets the file's path, which window this is (from 1) and what the system answered to
// filling it, and answers what the hash is to be told.
using AtWindow = std::function<int(const fs::path& file, int call, int filled)>;

int notInMemory() {
    errno = EAGAIN;
    return -1;
}

TEST(HashInMemoryTest, GivesTheDigestOfWhatTheFileHoldsWhereverItsBytesAre) {
    const std::string content = patterned(3 * window + 12345);
    const struct {
        const char* name;
        AtWindow atWindow;
        std::string holds;  // what the file holds when it has been hashed
        int windows;        // windows hashed from memory
    } cases[] = {
        {"all in memory", {}, content, 4},
        {"its start not in memory",
         [](const fs::path&, int call, int filled) { return call == 1 ? notInMemory() : filled; },
         content, 0},
        {"its second window not in memory",
         [](const fs::path&, int call, int filled) { return call == 2 ? notInMemory() : filled; },
         content, 1},
        {"shrunk once its second window is filled",
         [](const fs::path& file, int call, int filled) {
             if (call == 2) fs::resize_file(file, window + 100);
             return filled;
         },
         content.substr(0, window + 100), 2},
        {"grown while it is hashed",
         [](const fs::path& file, int call, int filled) {
             if (call == 1) std::ofstream(file, std::ios::app) << "and a tail";
             return filled;
         },
         content + "and a tail", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path file = dir / "big.pak";
        writeFile(file, content);
        int calls = 0;
        int windows = 0;
        FileCalls table = FileCalls::system();
        table.fillResident = [&, real = table.fillResident](void* start, size_t length) {
            int filled = real(start, length);
            if (c.atWindow) filled = c.atWindow(file, ++calls, filled);
            if (filled == 0) ++windows;
            return filled;
        };
        const ScopedFileCalls scoped(table);
        EXPECT_EQ(hashFile(Place::atPath(file)), digestOf(c.holds));
        EXPECT_EQ(windows, c.windows);
    }
}

// Views on several threads at once: the one whose file shrinks reads zeros and says so, the others
// read their files' bytes and say nothing.
TEST(HashInMemoryAcrossThreadsTest, AShrinkingFileLosesOnlyItsOwnView) {
    constexpr int threads = 8;
    TempDir dir;
    std::vector<std::string> contents;
    for (int i = 0; i < threads; ++i) {
        contents.push_back(patterned(2 * window, static_cast<std::size_t>(i)));
        writeFile(dir / std::to_string(i), contents.back());
    }
    std::barrier filled(threads);
    std::vector<std::string> seen(threads);
    std::vector<char> lost(threads, 0);
    {
        std::vector<std::jthread> running;
        for (int i = 0; i < threads; ++i) {
            running.emplace_back([&, i] {
                const fs::path file = dir / std::to_string(i);
                const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
                {
                    ResidentMapping mapping(fd, contents[i].size());
                    const auto bytes = mapping.window(window);
                    filled.arrive_and_wait();
                    if (i == 0) fs::resize_file(file, window + 100);
                    filled.arrive_and_wait();
                    seen[i] = digestOf({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
                    lost[i] = mapping.lost();
                }
                ::close(fd);
            });
        }
    }
    std::string shrunk = contents[0].substr(window, 100);
    shrunk.resize(window, '\0');
    EXPECT_EQ(seen[0], digestOf(shrunk));
    EXPECT_TRUE(lost[0]);
    for (int i = 1; i < threads; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i], digestOf(std::string_view(contents[i]).substr(window)));
        EXPECT_FALSE(lost[i]);
    }
}

TEST(HashInMemoryDeathTest, ABusErrorOutsideAViewStillEndsTheProcess) {
    TempDir dir;
    const fs::path file = dir / "big.pak";
    writeFile(file, patterned(2 * window));
    // Hashing a mapped file puts the launcher's handler of bus errors in place.
    hashFile(Place::atPath(file));
    EXPECT_DEATH(
        {
            const int fd = ::open(file.c_str(), O_RDONLY);
            const auto* bytes = static_cast<const volatile char*>(
                ::mmap(nullptr, 2 * window, PROT_READ, MAP_SHARED, fd, 0));
            fs::resize_file(file, 0);
            std::printf("%d\n", bytes[window]);
        },
        "");
}

}  // namespace
}  // namespace velmora::test
