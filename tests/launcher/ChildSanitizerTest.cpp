/*
 * Expects exactly one nonfatal failure mentioning "sanitizer report" while the fault program runs,
 * so the child must still end within the limit of 30.
 */
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "tests/support/ChildProcess.h"

namespace velmora::test {
namespace {

#ifdef VELMORA_TEST_SANITIZER_FAULT
TEST(ChildSanitizerAcrossThreadsTest, AReportInAChildFailsTheTest) {
    EXPECT_NONFATAL_FAILURE(
        {
            ChildProcess fault({VELMORA_TEST_SANITIZER_FAULT});
            EXPECT_TRUE(fault.endsWithin(30));
        },
        "sanitizer report");
}
#endif

}  // namespace
}  // namespace velmora::test
