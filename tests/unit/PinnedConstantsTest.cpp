// The fixed values the launcher and its update client are built on, each pinned by its value:
// moving one fails here, whatever the tests that size their cases from it do.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "files/FileDigests.h"
#include "updater/ChunkIndex.h"
#include "updater/Chunking.h"
#include "updater/ConnectionPool.h"
#include "updater/DownloadRunner.h"
#include "updater/ProductionGameUpdater.h"
#include "updater/Transfer.h"
#include "wine/LaunchLog.h"
#include "wine/PrefixFontSetup.h"

namespace velmora::test {
namespace {

using Updater = ProductionGameUpdater;
using namespace std::chrono_literals;

// One row: the constant as the code has it, and the literal it must equal. A double holds whole
// numbers up to 2^53 exactly, far above the largest value here, so byte counts and nanoseconds
// lose nothing.
struct Pinned {
    const char* name;
    double value;
    double pinned;
};

// Taking a duration of double lets a span in another unit convert implicitly: 200 milliseconds
// arrive as 0.2.
double seconds(std::chrono::duration<double> span) {
    return span.count();
}

TEST(PinnedConstants, EachHasItsValue) {
    // Left as constructed, so the rows read what a caller gets who sets nothing.
    const TransferSettings defaults;
    // Inside braces an integer constant converts to double when its value fits exactly. An integer
    // not known at compile time would be a narrowing conversion, which needs a cast.
    const Pinned table[] = {
        {"signed payload, bytes", Updater::payloadLimit, 1'048'576},
        {"envelope, bytes", Updater::envelopeLimit, 2'097'152},
        {"intent record, bytes", Updater::journalLimit, 2'097'152},
        {"file of a listing, bytes", Updater::fileLimit, 67'108'864},
        {"bits of a new game file", Updater::newFileMode, 0644},
        {"silence an answer may keep, seconds", seconds(defaults.idle), 8},
        {"listing or chunk index in all, seconds", seconds(*defaults.total), 60},
        {"window of the stall rule, seconds", seconds(StallRule{}.window), 60},
        {"least bytes in the stall rule's window", static_cast<double>(StallRule{}.leastBytes),
         524'288},
        {"wait for the server between looks, seconds", seconds(Transfer::pollInterval), 0.2},
        {"relay of the downloads, seconds", seconds(DownloadRunner::relayInterval), 0.1},
        {"downloads at once", DownloadRunner::shippedWidth, 8},
        {"connections kept open", ConnectionPool::connections, 16},
        {"smallest file with a chunk index, bytes", ChunkIndex::smallestIndexedFile, 1'048'576},
        {"shortest chunk, bytes", ChunkRule::minimum, 16'384},
        {"usual chunk, bytes", ChunkRule::average, 65'536},
        {"longest chunk, bytes", ChunkRule::maximum, 262'144},
        {"age of stamps that prove a file unchanged, nanoseconds", FileDigests::settled,
         2'000'000'000},
        {"launch log before it is moved aside, bytes", LaunchLog::rotationSize, 8'388'608},
        {"prefix registry, bytes", PrefixFontSetup::registryLimit, 16'777'216},
    };
    // The comparison is exact, without tolerance. That holds for fractions too: 200 divided by
    // 1000 rounds to the same double as the literal 0.2.
    for (const auto& row : table) EXPECT_EQ(row.value, row.pinned) << row.name;
    // This limit depends on the size of the file, so one example is worked out: 25,600,000 / 256
    // is 100,000, and with the fixed 65,536 the limit is 165,536 bytes.
    EXPECT_EQ(ChunkIndex::sizeLimit(25'600'000), 100'000 + 65'536);
}

}  // namespace
}  // namespace velmora::test
