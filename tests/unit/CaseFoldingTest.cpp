/*
 * Checks that update paths are compared with ASCII case folding under a C locale and a Turkish
 * one. Each run walks a table of paths that clash only when case is ignored. All rows but the last
 * go through parseMessage, which parses a document in memory; the last uses verifyMessage, which
 * checks a published update against an installed file.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <functional>

#include "tests/support/ScopedLocale.h"
#include "tests/support/UpdateFixture.h"

namespace velmora::test {
namespace {

using Updater = ProductionGameUpdater;

std::string parseMessage(const std::vector<std::string>& files,
                         const std::vector<std::string>& remove) {
    std::vector<Updater::Row> rows;
    // Size and digest are the same well-formed values in each row, so only the paths can cause a
    // refusal.
    for (const auto& path : files) rows.push_back({path, 1, std::string(64, 'a')});
    return errorText(
        [&] { Updater::parseDocument(toBytes(updateDocument(2, rows, remove).dump()), {}); });
}

// A baseline file under a folder with an upper-case I, delivered by an update in lower case.
std::string verifyMessage() {
    UpdateFixture fixture;
    Pins pins = fixture.pins();
    // The pin is the digest of the content put below, so the baseline matches and the case change
    // is what verify refuses.
    pins["data/Item/x.gb"] = Updater::sha(toBytes(std::string("baseline x")));
    fixture.put({"data/Item/x.gb", "baseline x"});
    const auto accepted = fixture.publish(2, {{"data/item/x.gb", "update x"}});
    return errorText([&] { fixture.updater().verify(accepted, pins); });
}

// The process locale is the user's once Qt starts, and the launcher sets a Turkish one for the
// game; under it the C library does not fold 'I' to 'i'.
class CaseFoldingTest : public testing::TestWithParam<const char*> {};

TEST_P(CaseFoldingTest, FoldsPathsAsAsciiUnderTheLocale) {
    const ScopedLocale locale(GetParam());
    // Without this check the Turkish run could pass under plain ASCII rules and prove nothing.
    if (std::string(GetParam()) == turkishLocale) {
        ASSERT_NE(std::tolower('I'), 'i') << "the Turkish case rules are not in effect";
    }
    const struct {
        std::string name;
        std::function<std::string()> message;
        std::string expected;
    } cases[] = {
        {"files differing in the case of I",
         [] {
             return parseMessage({"data/I.bin", "data/i.bin"}, {});
         },
         "Unsafe or conflicting update paths."},
        {"a file and a removal differing in the case of I",
         [] { return parseMessage({"map/Inn.dat"}, {"map/inn.dat"}); },
         "Unsafe or conflicting update paths."},
        {"files differing in the case of the first and last letters",
         [] {
             // A and Z are the ends of the range to fold, so a range check that missed either end
             // would leave these paths different.
             return parseMessage({"data/Az.bin", "data/aZ.bin"}, {});
         },
         "Unsafe or conflicting update paths."},
        {"a file below a path differing in the case of I",
         [] {
             return parseMessage({"data/I", "data/i/x"}, {});
         },
         "Conflicting parent update path."},
        {"an installed path whose I changes case", verifyMessage,
         "Changing update path case is unsupported."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.message(), c.expected);
    }
}

// GoogleTest takes only letters, digits and underscores in these names, so the locale name is cut
// to five characters; "C" stays whole.
INSTANTIATE_TEST_SUITE_P(Locales, CaseFoldingTest, testing::Values("C", turkishLocale),
                         [](const auto& info) { return std::string(info.param).substr(0, 5); });

}  // namespace
}  // namespace velmora::test
