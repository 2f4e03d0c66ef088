#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <stop_token>
#include <string>

#include "updater/FailureReason.h"

namespace velmora {

// What the update client is given by its caller, and what it asks of the update server.

using TextCallback = std::function<void(const std::string&)>;
// Whether the user has stopped the launch; any thread may ask.
using Cancelled = std::function<bool()>;

// Takes the pieces of a body in order as they arrive; what it throws ends the download and
// reaches the caller of the fetch unchanged.
using Sink = std::function<void(std::span<const std::uint8_t>)>;
// Downloads one file of the update server piece by piece into `sink`, held to `limit` bytes, until
// `stop` is requested. Nothing of an answer that is refused reaches the sink, and no byte past
// `limit`.
using Fetcher = std::function<void(const std::string& name, std::int64_t limit,
                                   std::stop_token stop, const Sink& sink)>;
// `length` bytes from `offset` of a file of the update server whose signed size is `fileBytes`.
// With `toEnd`, the rest of a file from `offset`, whose size is not known but at most
// `offset + length`, which is then `fileBytes`: the answer names the file's own size.
struct ByteRange {
    std::int64_t offset = 0;
    std::int64_t length = 0;
    std::int64_t fileBytes = 0;
    bool toEnd = false;
    bool operator==(const ByteRange&) const = default;
};
// Downloads one range of a file into `sink`: exactly its bytes, or an error. Nothing of an answer
// that is refused reaches the sink.
using RangeFetcher = std::function<void(const std::string& name, const ByteRange& range,
                                        std::stop_token stop, const Sink& sink)>;

// Why the update could not be installed, for the player: the reason, whether the update server
// could not be reached at all for its listing (no connection, no name, no TLS), which a player
// offline expects, and what went wrong in plain words; nothing for the user's own cancellation.
struct UpdateUnavailable {
    FailureReason reason = FailureReason::other;
    bool unreachable = false;
    std::string explanation;
};

// What the download phase fetched of the files of an installation.
struct DownloadSummary {
    std::int64_t files = 0;
    std::int64_t bytes = 0;
    double elapsedSeconds = 0;
    bool operator==(const DownloadSummary&) const = default;
};

// Told about the download phase, on the thread that runs the update. The phase begins with the
// listing's fetch, whose size is not known beforehand; once the listing is admitted it goes on
// with the count and signed size of the files to fetch, if there are any. Every piece that
// arrives, of the listing or of a file, is reported. It ends once: after the last file was fetched
// and checked, when nothing is left to fetch, or at the first failure, with what was fetched of
// the files until then. Any member may be empty.
struct DownloadObserver {
    std::function<void()> began;
    std::function<void(std::int64_t files, std::int64_t bytes)> started;
    std::function<void(std::int64_t bytes)> arrived;
    std::function<void(const DownloadSummary&)> finished;
    // Bytes of a file taken from the game file it replaces, or from what an earlier attempt left:
    // done without arriving.
    std::function<void(std::int64_t bytes)> reused;
    // Bytes told as arrived and as reused that are no longer done: what a download dropped.
    std::function<void(std::int64_t arrived, std::int64_t reused)> dropped;
    // Every tenth of a second while the phase runs, whether or not anything came, so that what
    // is shown of it keeps time.
    std::function<void()> tick;
};

// Told about a check of the installed files, on the thread that runs it: the size of all the
// files it reads, then what it has read of them as it goes.
struct CheckObserver {
    std::function<void(std::int64_t bytes)> started;
    std::function<void(std::int64_t bytes)> checked;
    std::function<void()> finished;
};

}  // namespace velmora
