/*
 * Tests the decoding of a file's zstd-compressed copy and the two size rules for such copies. Each
 * table row builds a copy, feeds it to a CopyDecoder in pieces, ends with finish() and compares
 * the refusal text, if there is one, with the row's. The decoder hands decoded bytes to a callback
 * as it goes, so the test gathers them outside the try block and can check the signed size even
 * after a refusal.
 */
#include <gtest/gtest.h>
#include <zstd.h>

#include <functional>

#include "tests/support/CompressedFrames.h"
#include "tests/support/PatchedData.h"
#include "updater/CompressedCopy.h"
#include "updater/Invalid.h"

namespace velmora::test {
namespace {

const Bytes& text() {
    static const Bytes data = [] {
        Bytes letters = randomBytes(300'000, 5);
        // Keeping three bits of each byte leaves the eight letters a to h, which zstd can shrink;
        // plain random bytes would not compress.
        for (auto& byte : letters) byte = static_cast<std::uint8_t>('a' + (byte & 7));
        return letters;
    }();
    return data;
}

// A frame whose window is larger than launchers hold.
Bytes wideFrame() {
    // The row that uses this frame signs exactly 4 << 20 bytes, so the size limit cannot be what
    // refuses it.
    const Bytes data = randomBytes(4 << 20, 6);
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, CompressedCopy::windowLog + 1);
    ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 1);
    // The buffer starts at zstd's worst case and is then cut to the size that ZSTD_compress2
    // returns.
    Bytes frame(ZSTD_compressBound(data.size()));
    frame.resize(ZSTD_compress2(context, frame.data(), frame.size(), data.data(), data.size()));
    ZSTD_freeCCtx(context);
    return frame;
}

struct DecoderRow {
    std::string name;
    std::function<Bytes()> copy;
    std::int64_t signedBytes;
    // The decoder's refusal, "" when it decodes the file.
    std::string error;
    // Bytes handed to each update() call; the last piece may be shorter.
    std::size_t piece = 1000;
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of its raw
// bytes.
void PrintTo(const DecoderRow& row, std::ostream* out) {
    *out << row.name;
}

class CopyDecoderTable : public ::testing::TestWithParam<DecoderRow> {};

// The decoder hands on no byte past the signed size, in whatever pieces the copy arrives, and
// takes one whole frame and nothing else.
TEST_P(CopyDecoderTable, DecodesOneFrameWithinTheSignedSize) {
    const DecoderRow& row = GetParam();
    const Bytes copy = row.copy();
    Bytes decoded;
    std::string error;
    try {
        CopyDecoder decoder(row.signedBytes, [&](std::span<const std::uint8_t> piece) {
            decoded.insert(decoded.end(), piece.begin(), piece.end());
        });
        for (std::size_t at = 0; at < copy.size(); at += row.piece) {
            decoder.update(std::span(copy).subspan(at, std::min(row.piece, copy.size() - at)));
        }
        // A copy that stops early can only be noticed here, as update() cannot know that nothing
        // more will come.
        decoder.finish();
        EXPECT_EQ(decoder.decoded(), static_cast<std::int64_t>(decoded.size()));
    } catch (const Invalid& refused) {
        error = refused.text();
    }
    EXPECT_EQ(error, row.error);
    EXPECT_LE(static_cast<std::int64_t>(decoded.size()), row.signedBytes);
    if (row.error.empty()) {
        EXPECT_EQ(decoded, text());
    }
}

const auto textBytes = static_cast<std::int64_t>(300'000);
// Expected for a copy that is cut short, has something after its frame, is no frame at all or
// needs too large a window; only excess output has its own text.
const std::string notTheFile = "Downloaded update file did not match its signature.";
const std::string oversized = "Update response exceeded its signed size.";

INSTANTIATE_TEST_SUITE_P(
    Cases, CopyDecoderTable,
    ::testing::Values(
        DecoderRow{"TheFile", [] { return zstdFrame(text()); }, textBytes, ""},
        DecoderRow{"TheFileOneByteAtATime", [] { return zstdFrame(text()); }, textBytes, "", 1},
        DecoderRow{"TheFileInOnePiece", [] { return zstdFrame(text()); }, textBytes, "", 1 << 20},
        DecoderRow{"OneByteOverTheSignedSize", [] { return zstdFrame(text()); }, textBytes - 1,
                   oversized},
        DecoderRow{"Truncated",
                   [] {
                       Bytes frame = zstdFrame(text());
                       frame.pop_back();
                       return frame;
                   },
                   textBytes, notTheFile},
        DecoderRow{"AByteAfterTheFrame",
                   [] {
                       Bytes frame = zstdFrame(text());
                       frame.push_back(0);
                       return frame;
                   },
                   textBytes, notTheFile},
        DecoderRow{"ASecondFrame",
                   [] {
                       // The second frame decodes to one byte and the row signs one byte more than
                       // the text, so both would fit the size. The refusal has to come from the
                       // rule of one frame.
                       Bytes frame = zstdFrame(text());
                       const Bytes second = zstdFrame(Bytes{1});
                       frame.insert(frame.end(), second.begin(), second.end());
                       return frame;
                   },
                   textBytes + 1, notTheFile},
        DecoderRow{"NotAFrame", [] { return text(); }, textBytes, notTheFile},
        DecoderRow{"AWindowLargerThanLaunchersHold", wideFrame, 4 << 20, notTheFile}),
    [](const auto& info) { return info.param.name; });

TEST(CompressedCopy, TheBoundIsZstdsWorstCaseAndACopyMustSaveATenth) {
    EXPECT_EQ(CompressedCopy::sizeLimit(1 << 20),
              static_cast<std::int64_t>(ZSTD_compressBound(1 << 20)));
    // The copy's size comes first: 90 bytes for 100 saves exactly a tenth, and 91 falls short.
    EXPECT_TRUE(CompressedCopy::worthKeeping(90, 100));
    EXPECT_FALSE(CompressedCopy::worthKeeping(91, 100));
}

}  // namespace
}  // namespace velmora::test
