/*
 * Resolves the state folder under several disk arrangements built in a temporary directory. A real
 * folder, or nothing, at the canonical place is accepted as it stands; a link there must carry the
 * approved folder's exact text, reach it without further links, and lie on the approved mount. The
 * fake mount table records its questions, so a test can tell whether the disk was consulted.
 * Storing a resolved folder is a separate step, which moves the paths derived from it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "install/InstallationLocations.h"
#include "tests/support/TempDir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Answers like a mount table for paths that exist: the file system given by the test.
class FakeMounts : public Mounts {
  public:
    MountFacts facts;
    std::vector<fs::path> queried;

    // The question is noted before the lookup, so failed ones are counted too. stat follows links
    // and fails for a path that does not exist, which then has no facts, as with a disk that is
    // not connected.
    std::optional<MountFacts> query(const fs::path& path) override {
        queried.push_back(path);
        struct stat status {};
        if (::stat(path.c_str(), &status) != 0) return std::nullopt;
        return facts;
    }
};

const std::string unapproved = "The existing game points to an unapproved external location.";
const std::string changed = "The game location changed or is not mounted.";
const std::string connect =
    "Connect the Mac game disk and allow access to removable volumes if macOS asks.";
const std::string unavailable = "The approved Mac game disk is not available.";

class InstallationLocationsTest : public ::testing::Test {
  protected:
    test::TempDir temp;
    fs::path home = temp / "home";
    fs::path volume = temp / "Volumes/mac4";
    fs::path approvedFolder = volume / "Orn/ClientState/Standalone-V41-IronTide-ARM-1";
    FakeMounts mounts;
    // Members are built in declaration order, so the paths and the mounts have to stand above this
    // one. The approved values point into the temporary directory instead of the built-in /Volumes
    // folder.
    InstallationLocations locations{home, mounts, {approvedFolder, volume, "apfs"}};
    fs::path canonical = home / "Library/Application Support/Velmora/Standalone-V41-IronTide-ARM-1";

    // The facts start out matching the approved disk, so a test alters just what it is about. The
    // parent folder is made but the canonical place stays empty, ready for a folder or a link.
    InstallationLocationsTest() {
        mounts.facts = {"apfs", volume.string()};
        fs::create_directories(canonical.parent_path());
    }
    void linkCanonicalTo(const std::string& text) { fs::create_directory_symlink(text, canonical); }
    std::string outcome() {
        std::string result;
        std::string error = test::errorText([&] { result = locations.stateRoot().string(); });
        return error == "(no error)" ? result : error;
    }
};

TEST_F(InstallationLocationsTest, TheCanonicalFolderLiesInTheLibrary) {
    EXPECT_EQ(locations.canonicalState(), canonical);
}

TEST_F(InstallationLocationsTest, NothingAtTheCanonicalPlaceGivesTheCanonicalFolder) {
    EXPECT_EQ(outcome(), canonical.string());
}

TEST_F(InstallationLocationsTest, AnOrdinaryFolderIsTakenWithoutAskingAboutItsDisk) {
    fs::create_directory(canonical);
    EXPECT_EQ(outcome(), canonical.string());
    EXPECT_TRUE(mounts.queried.empty());
}

TEST_F(InstallationLocationsTest, OnlyTheLastComponentIsExaminedForALink) {
    fs::path velmora = canonical.parent_path();
    fs::create_directories(temp / "elsewhere/Standalone-V41-IronTide-ARM-1");
    fs::remove(velmora);
    fs::create_directory_symlink(temp / "elsewhere", velmora);
    // The answer keeps the canonical spelling although the path runs through the linked parent.
    EXPECT_EQ(outcome(), canonical.string());
}

TEST_F(InstallationLocationsTest, TheApprovedLinkOnTheApprovedDiskResolvesToIt) {
    fs::create_directories(approvedFolder);
    linkCanonicalTo(approvedFolder.string());
    EXPECT_EQ(outcome(), approvedFolder.string());
    ASSERT_EQ(mounts.queried.size(), 1u);
    EXPECT_EQ(mounts.queried[0], approvedFolder);
}

TEST_F(InstallationLocationsTest, ALinkWrittenAnyOtherWayIsUnapproved) {
    fs::create_directories(approvedFolder);
    // The first three texts reach the approved folder, by a trailing slash, a relative path and a
    // "." component, and are refused for their wording alone; the last leads elsewhere.
    for (const std::string& text :
         {approvedFolder.string() + "/",
          fs::relative(approvedFolder, canonical.parent_path()).string(),
          (volume / "Orn/ClientState/./Standalone-V41-IronTide-ARM-1").string(),
          (temp / "other").string()}) {
        // Removes the link from the round before, not what it points to; in the first round there
        // is nothing to remove.
        fs::remove(canonical);
        linkCanonicalTo(text);
        EXPECT_EQ(outcome(), unapproved) << text;
    }
}

TEST_F(InstallationLocationsTest, AFurtherLinkOnTheWayIsRefused) {
    // The volume's Orn folder is a link, even to a folder on the same disk.
    fs::create_directories(volume / "Real/ClientState/Standalone-V41-IronTide-ARM-1");
    // The link text is the approved one and the folder exists through Orn, so the refusal must
    // come from where the path really ends.
    fs::create_directory_symlink(volume / "Real", volume / "Orn");
    linkCanonicalTo(approvedFolder.string());
    EXPECT_EQ(outcome(), changed);
}

TEST_F(InstallationLocationsTest, TheApprovedFolderItselfBeingALinkIsRefused) {
    fs::create_directories(volume / "Orn/ClientState/Elsewhere");
    fs::create_directory_symlink(volume / "Orn/ClientState/Elsewhere", approvedFolder);
    linkCanonicalTo(approvedFolder.string());
    EXPECT_EQ(outcome(), changed);
}

TEST_F(InstallationLocationsTest, AnAbsentDiskAsksForItToBeConnected) {
    // Neither the volume nor the folder has been created, so the link has the approved text but
    // leads nowhere.
    linkCanonicalTo(approvedFolder.string());
    EXPECT_EQ(outcome(), connect);
}

TEST_F(InstallationLocationsTest, TheWrongFileSystemOrMountPointIsNotTheApprovedDisk) {
    fs::create_directories(approvedFolder);
    linkCanonicalTo(approvedFolder.string());
    // Facts are compared exactly: another letter case or a trailing slash counts as a different
    // disk.
    for (const MountFacts& facts :
         {MountFacts{"ext4", volume.string()}, MountFacts{"apfs", "/"},
          MountFacts{"APFS", volume.string()}, MountFacts{"apfs", volume.string() + "/"}}) {
        mounts.facts = facts;
        EXPECT_EQ(outcome(), unavailable) << facts.type << " " << facts.mountPoint;
    }
}

TEST_F(InstallationLocationsTest, TheDerivedFoldersFollowTheStoredStateFolder) {
    EXPECT_EQ(locations.state(), canonical);
    EXPECT_EQ(locations.prefix(), canonical / "Prefix");
    EXPECT_EQ(locations.game(), canonical / "Prefix/drive_c/Velmora");
    EXPECT_EQ(locations.runtime(), canonical / "Runtime/wine");
    // From here state, prefix, game and runtime move together to the stored folder, while the
    // canonical path stays what it was.
    locations.storeResolvedState(approvedFolder);
    EXPECT_EQ(locations.state(), approvedFolder);
    EXPECT_EQ(locations.prefix(), approvedFolder / "Prefix");
    EXPECT_EQ(locations.game(), approvedFolder / "Prefix/drive_c/Velmora");
    EXPECT_EQ(locations.runtime(), approvedFolder / "Runtime/wine");
    EXPECT_EQ(locations.canonicalState(), canonical);
}

TEST(ApprovedExternalFolder, BuiltInValues) {
    ApprovedExternalFolder approved;
    EXPECT_EQ(approved.folder, "/Volumes/mac4/Orn/ClientState/Standalone-V41-IronTide-ARM-1");
    EXPECT_EQ(approved.mountPoint, "/Volumes/mac4");
    EXPECT_EQ(approved.type, "apfs");
}

}  // namespace
}  // namespace velmora
