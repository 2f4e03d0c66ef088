/*
 * Decodes a zstd stream piece by piece through one fixed buffer and passes each part to the sink.
 * The sink gets bytes before the frame is known to be whole, so the caller must call finish after
 * the last update and compare the digest itself.
 */
#include "updater/CompressedCopy.h"

#include <zstd.h>

#include "updater/Invalid.h"

namespace velmora {

namespace {

[[noreturn]] void notTheFile() {
    throw Invalid("Downloaded update file did not match its signature.", FailureReason::digest);
}

}  // namespace

std::int64_t CompressedCopy::sizeLimit(std::int64_t fileBytes) {
    return static_cast<std::int64_t>(ZSTD_compressBound(static_cast<std::size_t>(fileBytes)));
}

struct CopyDecoder::Context {
    struct Free {
        void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
    };
    std::unique_ptr<ZSTD_DCtx, Free> stream{ZSTD_createDCtx()};
};

CopyDecoder::CopyDecoder(std::int64_t fileBytes, Sink sink)
    : context_(std::make_unique<Context>()),
      fileBytes_(fileBytes),
      sink_(std::move(sink)),
      buffer_(ZSTD_DStreamOutSize()) {
    // A frame whose window exceeds 2^21 = 2097152 bytes then makes ZSTD_decompressStream fail.
    if (!context_->stream ||
        ZSTD_isError(ZSTD_DCtx_setParameter(context_->stream.get(), ZSTD_d_windowLogMax,
                                            CompressedCopy::windowLog))) {
        throw PlatformError("Cannot start decoding a compressed update file.");
    }
}

CopyDecoder::~CopyDecoder() = default;

void CopyDecoder::update(std::span<const std::uint8_t> piece) {
    ZSTD_inBuffer in{piece.data(), piece.size(), 0};
    // A full output buffer may leave decoded bytes inside the decoder: it is asked again even when
    // the input is all taken.
    bool full = false;
    while (in.pos < in.size || full) {
        // Without this, zstd would take bytes after the end as the start of another frame.
        if (ended_) notTheFile();
        ZSTD_outBuffer out{buffer_.data(), buffer_.size(), 0};
        const std::size_t left = ZSTD_decompressStream(context_->stream.get(), &out, &in);
        if (ZSTD_isError(left)) notTheFile();
        // With 90 of 100 bytes decoded, 11 more are refused before the sink gets them.
        if (static_cast<std::int64_t>(out.pos) > fileBytes_ - decoded_) {
            throw Invalid("Update response exceeded its signed size.", FailureReason::size);
        }
        decoded_ += static_cast<std::int64_t>(out.pos);
        if (out.pos > 0) sink_(std::span<const std::uint8_t>(buffer_.data(), out.pos));
        full = out.pos == out.size;
        ended_ = left == 0;
        // A frame that ends just as the buffer fills has nothing left inside, and another turn
        // would refuse it as if bytes followed it.
        if (ended_ && full) full = false;
    }
}

void CopyDecoder::finish() const {
    if (!ended_) notTheFile();
}

}  // namespace velmora
