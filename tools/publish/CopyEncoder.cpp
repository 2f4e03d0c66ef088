/*
 * Streams one file through zstd into a single frame. The constructor fixes the frame's settings
 * and declared size, update feeds the pieces in file order, and finish closes the frame once,
 * after the last piece. Both go through drive, which empties one reused buffer into the callback,
 * so the callback must use or copy the bytes before it returns.
 */
#include "tools/publish/CopyEncoder.h"

#include <zstd.h>

#include <stdexcept>

#include "updater/CompressedCopy.h"

namespace velmora::publish {

namespace {

void check(std::size_t result) {
    if (ZSTD_isError(result)) {
        throw std::runtime_error(std::string("zstd: ") + ZSTD_getErrorName(result));
    }
}

}  // namespace

struct CopyEncoder::Context {
    struct Free {
        void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
    };
    std::unique_ptr<ZSTD_CCtx, Free> stream{ZSTD_createCCtx()};
};

CopyEncoder::CopyEncoder(std::int64_t fileBytes, Out out)
    : context_(std::make_unique<Context>()), out_(std::move(out)), buffer_(ZSTD_CStreamOutSize()) {
    if (!context_->stream) throw std::bad_alloc();
    ZSTD_CCtx* stream = context_->stream.get();
    check(ZSTD_CCtx_setParameter(stream, ZSTD_c_compressionLevel, level));
    check(ZSTD_CCtx_setParameter(stream, ZSTD_c_windowLog, CompressedCopy::windowLog));
    check(ZSTD_CCtx_setParameter(stream, ZSTD_c_checksumFlag, 0));
    // zstd holds the caller to this size: a frame ended after more or fewer bytes is an error,
    // which check throws.
    check(ZSTD_CCtx_setPledgedSrcSize(stream, static_cast<unsigned long long>(fileBytes)));
}

CopyEncoder::~CopyEncoder() = default;

void CopyEncoder::drive(std::span<const std::uint8_t> piece, bool last) {
    ZSTD_inBuffer in{piece.data(), piece.size(), 0};
    for (;;) {
        ZSTD_outBuffer out{buffer_.data(), buffer_.size(), 0};
        const std::size_t left = ZSTD_compressStream2(context_->stream.get(), &out, &in,
                                                      last ? ZSTD_e_end : ZSTD_e_continue);
        check(left);
        if (out.pos > 0) out_(std::span<const std::uint8_t>(buffer_.data(), out.pos));
        written_ += static_cast<std::int64_t>(out.pos);
        // Between pieces it is enough that the input is consumed, though zstd may still hold bytes
        // back; at the end only a result of 0 means that the whole frame has been flushed.
        if (last ? left == 0 : in.pos == in.size) return;
    }
}

void CopyEncoder::update(std::span<const std::uint8_t> piece) {
    drive(piece, false);
}

std::int64_t CopyEncoder::finish() {
    drive({}, true);
    return written_;
}

}  // namespace velmora::publish
