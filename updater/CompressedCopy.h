#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "updater/UpdateInterfaces.h"

namespace velmora {

// The compressed copy the publisher stores beside a file, files/<sha256>.zst: one zstd frame of the
// file's bytes and nothing else, served raw as a file of its own. It is not signed: what it decodes
// to is held to the file's signed size and must have the file's signed digest.
struct CompressedCopy {
    static std::string fileName(const std::string& sha256) { return sha256 + ".zst"; }
    // Smaller files have no copy and are fetched plain: for them a missing copy's round trip costs
    // more than a copy could save.
    static constexpr std::int64_t smallestCopiedFile = 65'536;
    // The window of every frame, which a decoder must hold: 2 MiB, so that the eight downloads
    // under way hold 16 MiB of windows at most. A larger one saves almost nothing on game data.
    static constexpr int windowLog = 21;
    // The most a copy of a file of `fileBytes` may hold: what zstd's worst case takes.
    static std::int64_t sizeLimit(std::int64_t fileBytes);
    // Whether a copy of `copyBytes` saves enough of its file to be stored: a tenth at least.
    static bool worthKeeping(std::int64_t copyBytes, std::int64_t fileBytes) {
        return copyBytes * 10 <= fileBytes * 9;
    }
};

// Decodes a copy as its pieces arrive, handing what it decodes to `sink`, and never a byte past the
// file's signed size: a frame that would decode to more is refused with "Update response exceeded
// its signed size."; one that is not a zstd frame, that needs a larger window, or that has any
// byte after its end, with "Downloaded update file did not match its signature.".
class CopyDecoder {
  public:
    CopyDecoder(std::int64_t fileBytes, Sink sink);
    ~CopyDecoder();
    CopyDecoder(const CopyDecoder&) = delete;
    CopyDecoder& operator=(const CopyDecoder&) = delete;

    void update(std::span<const std::uint8_t> piece);
    // Whether the frame has ended.
    bool ended() const { return ended_; }
    // Refuses, as a frame that is not one, a copy whose frame has not ended.
    void finish() const;
    std::int64_t decoded() const { return decoded_; }

  private:
    struct Context;
    std::unique_ptr<Context> context_;
    std::int64_t fileBytes_;
    Sink sink_;
    std::vector<std::uint8_t> buffer_;
    std::int64_t decoded_ = 0;
    bool ended_ = false;
};

}  // namespace velmora
