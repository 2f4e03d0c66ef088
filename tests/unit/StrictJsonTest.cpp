#include <gtest/gtest.h>

#include "tests/support/TempDir.h"
#include "updater/StrictJson.h"

namespace velmora::test {
namespace {

// `depth` arrays, one inside the other, around a number.
Bytes nested(std::size_t depth) {
    return toBytes(std::string(depth, '[') + "0" + std::string(depth, ']'));
}

TEST(StrictJsonTest, ReadsSixtyFourNestedLevelsAndRefusesDeeper) {
    const std::string malformed = JsonError().text();
    const struct {
        std::size_t depth;
        std::string expected;
    } cases[] = {
        {64, "(no error)"},
        {65, malformed},
        // Deep enough to exhaust the stack of anything that recursed over it.
        {100'000, malformed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.depth);
        EXPECT_EQ(errorText([&] { readStrictJson(nested(c.depth)); }), c.expected);
    }
}

}  // namespace
}  // namespace velmora::test
