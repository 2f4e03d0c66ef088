// A compressed copy as any server may send it: unsigned, decoded only within the signed size.
#include <zstd.h>

#include <algorithm>
#include <string>

#include "files/Types.h"
#include "fuzz/FuzzCheck.h"
#include "updater/CompressedCopy.h"
#include "updater/Invalid.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmora;
    if (size < 3) return 0;
    // The signed size and the size of the pieces the copy arrives in come first.
    const std::int64_t signedBytes = data[0] | (data[1] << 8);
    const std::size_t piece = 1 + data[2];
    const std::span<const std::uint8_t> copy(data + 3, size - 3);
    Bytes decoded;
    try {
        CopyDecoder decoder(signedBytes, [&](std::span<const std::uint8_t> out) {
            FUZZ_REQUIRE(!out.empty());
            decoded.insert(decoded.end(), out.begin(), out.end());
            FUZZ_REQUIRE(static_cast<std::int64_t>(decoded.size()) <= signedBytes);
        });
        for (std::size_t at = 0; at < copy.size(); at += piece) {
            decoder.update(copy.subspan(at, std::min(piece, copy.size() - at)));
        }
        decoder.finish();
        FUZZ_REQUIRE(decoder.decoded() == static_cast<std::int64_t>(decoded.size()));
        // What was taken is one whole frame, which zstd's streaming decoder, given it at once,
        // decodes to the same bytes, however it arrived in pieces.
        FUZZ_REQUIRE(ZSTD_findFrameCompressedSize(copy.data(), copy.size()) == copy.size());
        Bytes whole(decoded.size() + 1);
        ZSTD_DStream* stream = ZSTD_createDStream();
        ZSTD_inBuffer in{copy.data(), copy.size(), 0};
        ZSTD_outBuffer out{whole.data(), whole.size(), 0};
        const std::size_t left = ZSTD_decompressStream(stream, &out, &in);
        ZSTD_freeDStream(stream);
        FUZZ_REQUIRE(left == 0 && in.pos == copy.size() && out.pos == decoded.size());
        FUZZ_REQUIRE(std::equal(decoded.begin(), decoded.end(), whole.begin()));
        // Its one-shot decoder too, where it takes the frame: 1.5.4's streaming decoder also takes
        // an empty compressed block, which the one-shot one calls corruption. Such a copy decodes
        // to nothing, which the signed digest refuses.
        const std::size_t got =
            ZSTD_decompress(whole.data(), whole.size(), copy.data(), copy.size());
        if (!ZSTD_isError(got)) {
            FUZZ_REQUIRE(got == decoded.size());
            FUZZ_REQUIRE(std::equal(decoded.begin(), decoded.end(), whole.begin()));
        }
    } catch (const Invalid& refused) {
        const std::string text = refused.text();
        FUZZ_REQUIRE(text == "Downloaded update file did not match its signature." ||
                     text == "Update response exceeded its signed size.");
        FUZZ_REQUIRE(static_cast<std::int64_t>(decoded.size()) <= signedBytes);
    }
    return 0;
}
