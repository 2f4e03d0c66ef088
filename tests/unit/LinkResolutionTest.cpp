/*
 * Builds a small tree of absolute, relative, dangling and looping links and compares what
 * resolveLinks returns with paths written out by hand, or with no value for a loop.
 */
#include <gtest/gtest.h>

#include "files/LinkResolution.h"
#include "tests/support/TempDir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

TEST(LinkResolution, FollowsEveryLinkAndKeepsTheMissingRestAsWritten) {
    test::TempDir temp;
    const fs::path root = temp.path();
    fs::create_directories(root / "real/inner");
    fs::create_directory_symlink(root / "real", root / "absolute");
    fs::create_directory_symlink("real/inner", root / "relative");
    // A relative target starts at the folder that holds the link: from real/inner, two steps up
    // reach the root, so this link leads to real. That is why relative/up/inner/x passes through
    // real/inner and real and ends at real/inner/x.
    fs::create_directory_symlink("../../real", root / "real/inner/up");
    fs::create_directory_symlink(root / "missing/target", root / "dangling");
    fs::create_symlink("loop-b", root / "loop-a");
    fs::create_symlink("loop-a", root / "loop-b");

    struct Case {
        fs::path in;
        std::optional<fs::path> out;
    };
    for (const Case& c : {
             Case{root / "real/inner", root / "real/inner"},
             Case{root / "absolute/inner", root / "real/inner"},
             Case{root / "relative", root / "real/inner"},
             Case{root / "relative/up/inner/x", root / "real/inner/x"},
             Case{root / "dangling", root / "missing/target"},
             Case{root / "absent/./a/../b", root / "absent/b"},
             Case{root / "real/../real/inner", root / "real/inner"},
             Case{root / "loop-a", std::nullopt},
         }) {
        EXPECT_EQ(resolveLinks(c.in), c.out) << c.in;
    }
}

}  // namespace
}  // namespace velmora
