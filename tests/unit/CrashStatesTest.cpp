#include <gtest/gtest.h>

#include "tests/support/CrashStates.h"
#include "tests/support/TempDir.h"

namespace velmora::test {
namespace {

using Kind = DiskOperation::Kind;

// One atomic replacement: stage, write, flush, rename into place, flush the folder.
const std::vector<DiskOperation> replacement{
    {Kind::create, "d/.t", {}, {}, 0600}, {Kind::write, "d/.t", {}, "new", 0},
    {Kind::syncFile, "d/.t", {}, {}, 0},  {Kind::rename, "d/.t", "d/f", {}, 0},
    {Kind::syncFolder, "d", {}, {}, 0},
};

TEST(CrashStates, AnAtomicReplacementLeavesTheOldFileTheNewOneOrAStagedCopy) {
    const DiskImage before{{"d", {true, {}, 0700}}, {"d/f", {false, "old", 0644}}};
    auto with = [&](DiskImage image, const std::string& path, DiskEntry entry) {
        image[path] = std::move(entry);
        return image;
    };
    const std::set<DiskImage> expected{
        before,
        with(before, "d/.t", {false, "", 0600}),
        with(before, "d/.t", {false, "new", 0600}),
        with(before, "d/f", {false, "new", 0600}),
    };
    EXPECT_EQ(crashStates(before, replacement, 3), expected);
}

TEST(CrashStates, UnsyncedRemovalsAreCombinedWithinTheBound) {
    const DiskImage before{{"d", {true, {}, 0700}},
                           {"d/a", {false, "a", 0600}},
                           {"d/b", {false, "b", 0600}},
                           {"d/c", {false, "c", 0600}}};
    const std::vector<DiskOperation> removals{{Kind::unlink, "d/a", {}, {}, 0},
                                              {Kind::unlink, "d/b", {}, {}, 0},
                                              {Kind::unlink, "d/c", {}, {}, 0},
                                              {Kind::rmdir, "d", {}, {}, 0}};
    // Every subset of the three files survives; the folder goes only with all of them.
    EXPECT_EQ(crashStates(before, removals, 4).size(), 9u);
    // With a bound of one only the latest removal is free; older ones are all kept or all dropped.
    const auto bounded = crashStates(before, removals, 1);
    EXPECT_FALSE(bounded.contains(DiskImage{{"d", {true, {}, 0700}}, {"d/b", {false, "b", 0600}}}));
    EXPECT_TRUE(bounded.contains(DiskImage{{"d", {true, {}, 0700}}, {"d/c", {false, "c", 0600}}}));
}

TEST(CrashStates, AnImageIsMaterialisedAndCapturedAlike) {
    TempDir dir;
    const DiskImage image{{"d", {true, {}, 0700}},
                          {"d/e", {true, {}, 0750}},
                          {"d/e/f", {false, "x", 0640}},
                          {"g", {false, "", 0600}}};
    materialise(image, dir.path());
    EXPECT_EQ(captureImage(dir.path()), image);
}

}  // namespace
}  // namespace velmora::test
