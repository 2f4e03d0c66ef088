/*
 * Checks the constants that profile::installationConstants() returns: the pinned paths against the
 * list kept in the source tree, the update key by building an EnvelopeReader from it, and the
 * signature requirement by the text it gives for a known team identifier.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/TempDir.h"
#include "velmora/Profile.h"

namespace velmora {
namespace {

TEST(Profile, PinsEveryGamePathOnceWithALowercaseDigest) {
    const InstallationConstants constants = profile::installationConstants();
    std::ifstream list(VELMORA_SOURCE_DIR "/profiles/pinned-paths.txt");
    std::set<std::string> paths;
    // The set drops repeated lines, so 88 entries on both sides, together with the membership
    // check in the loop below, make the list and the pins name the same paths. A list that cannot
    // be opened yields no lines and stops at the size check.
    for (std::string line; std::getline(list, line);) paths.insert(line);
    ASSERT_EQ(paths.size(), 88u);
    ASSERT_EQ(constants.pins.size(), 88u);
    for (const auto& [path, digest] : constants.pins) {
        EXPECT_TRUE(paths.contains(path)) << path;
        EXPECT_EQ(ProductionGameUpdater::unhex(digest, 32).size(), 32u) << path;
    }
    EXPECT_TRUE(constants.pins.contains("data/Item/Weapon/PS_S21_04.gb"));
    EXPECT_TRUE(constants.pins.contains("data/Item/Weapon/Tex/PS_s21_04.gtx"));
    EXPECT_FALSE(constants.pins.contains("data/Item/Weapon/Tex/PG_s23_02.gtx"));
}

TEST(Profile, TheUpdateKeyIsAPointOnP256) {
    const InstallationConstants constants = profile::installationConstants();
    EXPECT_EQ(test::errorText([&] { EnvelopeReader reader(constants.updateKey); }), "(no error)");
}

TEST(Profile, TheSignatureRequirementNamesTheTeam) {
    InstallationConstants constants = profile::installationConstants();
    constants.teamIdentifier = "ABCDE12345";
    EXPECT_EQ(constants.signatureRequirement(),
              "anchor apple generic and certificate leaf[subject.OU] = \"ABCDE12345\"");
    EXPECT_TRUE(profile::installationConstants().appID.ends_with(".mac.standalone.v41.irontide"));
}

}  // namespace
}  // namespace velmora
