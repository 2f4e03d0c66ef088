/*
 * Feeds hand-written mount tables to parseMountInfo and asks containingMount which entry holds a
 * path. The parser keeps the order of the lines, and the lookup depends on it when two mounts
 * share a mount point. The last test goes through SystemMounts instead and reads the running
 * system, so it expects only what a Linux host with proc mounted gives.
 */
#include <gtest/gtest.h>

#include "platform/posix/MountTable.h"

namespace velmora {
namespace {

// The doubled backslashes leave octal escapes in the text: 040 is a space, 011 a tab, 134 a
// backslash and 012 a line feed. Entries 36 and 40 share a mount point on purpose, for the tests
// of stacking and of ids.
const char* sample =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "35 22 0:30 / /Volumes rw shared:5 - tmpfs tmpfs rw\n"
    "36 35 8:17 / /Volumes/mac4 rw,nosuid master:7 - apfs /dev/sdb1 rw\n"
    "37 35 8:33 / /Volumes/mac40 rw - vfat /dev/sdc1 rw\n"
    "38 22 8:49 / /media/Game\\040Disk rw - exfat /dev/sdd1 rw\n"
    "39 22 0:31 / /media/odd\\011name\\134x\\012y rw - fuse\\040x src rw\n"
    "this line is not a mount\n"
    "40 36 0:32 / /Volumes/mac4 rw - overlay overlay rw\n";

TEST(MountTable, ParsesWellFormedLinesAndDecodesEscapes) {
    auto entries = parseMountInfo(sample);
    // Eight lines give seven entries, because the line that is no mount is skipped without ending
    // the parse.
    ASSERT_EQ(entries.size(), 7u);
    EXPECT_EQ(entries[0], (MountEntry{22, "/", "ext4"}));
    EXPECT_EQ(entries[2], (MountEntry{36, "/Volumes/mac4", "apfs"}));
    EXPECT_EQ(entries[4], (MountEntry{38, "/media/Game Disk", "exfat"}));
    // The escape 134 followed by x gives a backslash and an x. The result is not decoded a second
    // time.
    EXPECT_EQ(entries[5], (MountEntry{39, "/media/odd\tname\\x\ny", "fuse x"}));
    EXPECT_EQ(entries[6], (MountEntry{40, "/Volumes/mac4", "overlay"}));
}

TEST(MountTable, RefusesLinesWithoutTheSeparatorOrAnId) {
    // The first line has no numeric id, the second lacks the lone hyphen, and the third has the
    // hyphen but no type after it.
    EXPECT_TRUE(parseMountInfo("x 1 8:1 / / rw - ext4 a rw\n").empty());
    EXPECT_TRUE(parseMountInfo("22 1 8:1 / / rw shared:1 ext4 /dev/sda1 rw\n").empty());
    EXPECT_TRUE(parseMountInfo("22 1 8:1 / / rw -\n").empty());
    EXPECT_TRUE(parseMountInfo("").empty());
}

TEST(MountTable, PicksTheLongestContainingMountPointOnASlashBoundary) {
    const auto entries = parseMountInfo(
        "22 1 8:1 / / rw - ext4 a rw\n"
        "35 22 0:30 / /Volumes rw - tmpfs b rw\n"
        "36 35 8:17 / /Volumes/mac4 rw - apfs c rw\n"
        "37 35 8:33 / /Volumes/mac40 rw - vfat d rw\n"
        "38 22 8:49 / /media/Game\\040Disk rw - exfat e rw\n");
    struct Case {
        const char* path;
        const char* type;
        const char* mountPoint;
    };
    // The path /Volumes/mac40/Orn also begins with the text /Volumes/mac4, and /Volumes/mac is
    // only the start of a longer name. A bare text comparison would get such paths wrong, so a
    // match must end at a slash or at the end of the path.
    for (const Case& c : {
             Case{"/Volumes/mac4/Orn/ClientState", "apfs", "/Volumes/mac4"},
             Case{"/Volumes/mac4", "apfs", "/Volumes/mac4"},
             Case{"/Volumes/mac40/Orn", "vfat", "/Volumes/mac40"},
             Case{"/Volumes/mac", "tmpfs", "/Volumes"},
             Case{"/media/Game Disk/x", "exfat", "/media/Game Disk"},
             Case{"/home/user", "ext4", "/"},
         }) {
        auto found = containingMount(entries, c.path, std::nullopt);
        ASSERT_TRUE(found) << c.path;
        EXPECT_EQ(found->type, c.type) << c.path;
        EXPECT_EQ(found->mountPoint, c.mountPoint) << c.path;
    }
}

TEST(MountTable, TheLastOfStackedMountsWins) {
    // Mounts 36 and 40 match with equal length. The later line covers the earlier one, so a tie
    // goes to the last entry.
    auto found = containingMount(parseMountInfo(sample), "/Volumes/mac4/Orn", std::nullopt);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->type, "overlay");
}

TEST(MountTable, AnExactMountIdComesFirst) {
    // Without the id this path gives the overlay, as the test above shows; id 36 selects the
    // covered mount beneath it.
    auto found = containingMount(parseMountInfo(sample), "/Volumes/mac4/Orn", 36);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->type, "apfs");
    // An id the table does not hold falls back to the longest mount point.
    found = containingMount(parseMountInfo(sample), "/Volumes/mac4/Orn", 999);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->type, "overlay");
}

TEST(MountTable, NothingContainsARelativePath) {
    EXPECT_FALSE(containingMount(parseMountInfo(sample), "relative/path", std::nullopt));
}

TEST(MountTable, TheSystemTableAnswersForTheRootAndNothingForAMissingPath) {
    SystemMounts mounts;
    auto root = mounts.query("/");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->mountPoint, "/");
    EXPECT_FALSE(root->type.empty());
    auto proc = mounts.query("/proc/self");
    ASSERT_TRUE(proc);
    EXPECT_EQ(proc->type, "proc");
    EXPECT_FALSE(mounts.query("/nonexistent-velmora-path/x"));
}

}  // namespace
}  // namespace velmora
