#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "platform/posix/UserAgent.h"
#include "updater/ConnectionPool.h"
#include "updater/NetworkError.h"
#include "updater/UpdateInterfaces.h"

namespace velmora {

struct TransferSettings {
    // Extra trust anchor (the sandbox's own CA); without one, only the system's CA store is
    // trusted.
    std::optional<std::string> caFile;
    // Longest silence allowed between two pieces of the answer.
    std::chrono::milliseconds idle{8000};
    // The longest one answer may take in all; none for one that may take as long as its bytes
    // keep coming, which something else watches.
    std::optional<std::chrono::milliseconds> total = std::chrono::milliseconds(60000);
    // Sent with every request.
    std::string userAgent = velmora::userAgent();
};

// One bounded HTTPS download, streamed: the answer must be a 200 from exactly `target`, without
// a content encoding, and its body may not pass `limit` bytes. The body goes to a sink piece by
// piece as it arrives, only once the answer has been judged, and never past `limit`. Used once,
// then discarded.
//
// With a range, the answer must instead be a 206 whose one Content-Range names exactly that range
// and the file's signed size, and whose one Content-Length is the range's length; the limit is
// that length, and a body that ends short of it is refused too. The rest of a file from an offset
// (`toEnd`) is held the same way to the length its answer declares, within the range's length.
class Transfer {
  public:
    // The longest a wait for the server goes without a look at the idle clock; a stop wakes it at
    // once.
    static constexpr std::chrono::milliseconds pollInterval{200};

    // With a pool, the connection may be one an earlier download opened, and stays for the next.
    Transfer(std::string target, std::int64_t limit, TransferSettings settings,
             std::shared_ptr<ConnectionPool> pool = nullptr);
    Transfer(std::string target, const ByteRange& range, TransferSettings settings,
             std::shared_ptr<ConnectionPool> pool = nullptr);

    // Blocks until the body has arrived. A stop request ends it at once with "Update cancelled.".
    // What `sink` throws ends the download and is rethrown here unchanged.
    void run(std::stop_token stop, const Sink& sink);

  private:
    std::string target_;
    std::int64_t limit_;
    std::optional<ByteRange> range_;
    TransferSettings settings_;
    std::shared_ptr<ConnectionPool> pool_;
};

}  // namespace velmora
