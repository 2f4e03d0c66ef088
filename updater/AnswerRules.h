#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "updater/FailureReason.h"

typedef void CURL;

namespace velmora {

// What an answer must be to be taken. A whole file: a 200 from exactly `target`, without a content
// encoding, declaring at most one length, of no more than `limit`. A range: a 206 whose one
// Content-Range is exactly `contentRange` and whose one Content-Length is `limit`. The rest of a
// file from `restFrom`: a 206 whose one Content-Range runs from there to the end of a file of at
// most `restFrom + limit` bytes and whose one Content-Length is that rest's length, which then
// becomes `limit`.
struct ExpectedAnswer {
    std::string target;
    std::int64_t limit = 0;
    std::optional<std::string> contentRange;
    std::optional<std::int64_t> restFrom;
};

// Why the answer whose header block `easy` has just received is refused, or nothing when it is
// taken. Its headers are read from libcurl's own store, which counts repeated headers and leaves
// out interim answers.
std::optional<FailureReason> refusalOf(CURL* easy, ExpectedAnswer& expected);

}  // namespace velmora
