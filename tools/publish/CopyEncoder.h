#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace velmora::publish {

// Compresses one file into its copy as its pieces are read, handing the frame to `out` as it
// grows. Level 19 in a 2 MiB window: on game data it saves 13 % more of the bytes than level 3 at
// about 37 times its time, and a content's copy is made once and fetched by every player.
class CopyEncoder {
  public:
    static constexpr int level = 19;
    using Out = std::function<void(std::span<const std::uint8_t>)>;

    // `fileBytes`: the size the frame's header declares, which the file must then have.
    CopyEncoder(std::int64_t fileBytes, Out out);
    ~CopyEncoder();
    CopyEncoder(const CopyEncoder&) = delete;
    CopyEncoder& operator=(const CopyEncoder&) = delete;

    void update(std::span<const std::uint8_t> piece);
    // Ends the frame; answers the copy's size.
    std::int64_t finish();

  private:
    void drive(std::span<const std::uint8_t> piece, bool last);

    struct Context;
    std::unique_ptr<Context> context_;
    Out out_;
    std::vector<std::uint8_t> buffer_;
    std::int64_t written_ = 0;
};

}  // namespace velmora::publish
