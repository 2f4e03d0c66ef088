// The mount table reader and the choice of a path's mount. The first line of the input is the
// path asked about, the rest the mountinfo text.
#include <string_view>

#include "fuzz/FuzzCheck.h"
#include "platform/posix/MountTable.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto newline = input.find('\n');
    const std::string_view path = input.substr(0, newline);
    const std::string_view table =
        newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

    const auto entries = velmora::parseMountInfo(table);
    std::size_t lines = 0;
    for (char c : table) lines += c == '\n';
    FUZZ_REQUIRE(entries.size() <= lines + 1);

    const auto found = velmora::containingMount(entries, std::string(path), std::nullopt);
    if (found) {
        // Without a mount id the answer is a mount point that contains the path on a "/" boundary.
        const std::string& point = found->mountPoint;
        FUZZ_REQUIRE(!path.empty() && path.front() == '/');
        FUZZ_REQUIRE(point == "/" || (path.starts_with(point) &&
                                      (path.size() == point.size() || path[point.size()] == '/')));
    }
    return 0;
}
