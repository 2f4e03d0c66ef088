#include <gtest/gtest.h>
#include <sys/stat.h>

#include "updater/InstallPlan.h"

namespace velmora::test {
namespace {

using Change = UpdateChange;

const std::string engineV1(64, '1'), engineV2(64, '2'), kept(64, 'k'), shared(64, 's'),
    other(64, 'o'), removed(64, 'r');

FoundFile found(const std::string& sha256, mode_t permissions) {
    return {.status = {.mode = S_IFREG | permissions}, .sha256 = sha256, .file = std::nullopt};
}

struct Expected {
    std::string path;
    bool repeatsContent;
    Change record;
};

// One listing with every kind of path: changed, unchanged, new, new with a content that an earlier
// change already brings or that an unchanged file already holds, removed, and removed already.
TEST(InstallPlan, ChangesOnlyWhatDiffersAndGivesARepeatedContentACopyOfItsOwn) {
    UpdateListing listing;
    listing.files = {{"engine.exe", 30, engineV2},     {"data/kept.bin", 4, kept},
                     {"data/first.bin", 6, shared},    {"data/second.bin", 6, shared},
                     {"map/holds.bin", 6, shared},     {"map/other.bin", 5, other},
                     {"data/other-copy.bin", 5, other}};
    listing.remove = {"data/gone.bin", "data/old.bin"};
    const FoundFiles files{
        {"engine.exe", found(engineV1, 0755)},  {"data/kept.bin", found(kept, 0640)},
        {"data/first.bin", std::nullopt},       {"data/second.bin", found(kept, 0600)},
        {"map/holds.bin", found(shared, 0644)}, {"map/other.bin", found(other, 0644)},
        {"data/other-copy.bin", std::nullopt},  {"data/gone.bin", std::nullopt},
        {"data/old.bin", found(removed, 0640)}};

    const std::vector<Expected> expected{
        {"engine.exe", false, {"engine.exe", engineV1, engineV2, 0755}},
        {"data/first.bin", false, {"data/first.bin", std::nullopt, shared, 0644}},
        {"data/second.bin", true, {"data/second.bin", kept, shared, 0600}},
        // The unchanged file holding the content is no change to share it with.
        {"data/other-copy.bin", false, {"data/other-copy.bin", std::nullopt, other, 0644}},
        {"data/old.bin", false, {"data/old.bin", removed, std::nullopt, 0640}}};

    const auto changes = planChanges(listing, files);
    ASSERT_EQ(changes.size(), expected.size());
    for (std::size_t i = 0; i < changes.size(); ++i) {
        SCOPED_TRACE(expected[i].path);
        EXPECT_EQ(changes[i].path, expected[i].path);
        EXPECT_EQ(changes[i].repeatsContent, expected[i].repeatsContent);
        EXPECT_EQ(changes[i].record(), expected[i].record);
        EXPECT_EQ(changes[i].row != nullptr, expected[i].record.newSHA.has_value());
    }
}

}  // namespace
}  // namespace velmora::test
