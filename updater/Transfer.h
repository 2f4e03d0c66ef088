#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/posix/UserAgent.h"
#include "updater/ProductionGameUpdater.h"

namespace velmora {

// A failure of the network layer (connection, name resolution, TLS, time-out), worded by libcurl.
class NetworkError : public PlatformError {
  public:
    NetworkError(int curlCode, std::string message);
    int curlCode() const { return curlCode_; }
    // Told from libcurl's result code.
    FailureReason reason() const;

  private:
    int curlCode_;
};

struct TransferSettings {
    // Extra trust anchor (the sandbox's own CA); without one, only the system's CA store is
    // trusted.
    std::optional<std::string> caFile;
    // Longest silence allowed between two pieces of the answer.
    std::chrono::milliseconds idle{8000};
    // The shortest limit of a whole download: a small file gets this long. The update's whole
    // download phase gets the same floor.
    std::chrono::milliseconds total{60000};
    // The slowest rate, in bytes per second, at which a download of its whole signed size must
    // still arrive: a large file gets the time its size takes at this rate when that is longer
    // than `total`, and so does the download phase for the signed size of all its files. Zero or
    // less leaves `total` alone.
    std::int64_t minimumRate = 262'144;
    // Sent with every request.
    std::string userAgent = velmora::userAgent();
};

// The limit of a whole download of at most `limit` bytes: the longer of `settings.total` and the
// time `limit` bytes take at `settings.minimumRate`, rounded up to a millisecond.
std::chrono::milliseconds totalLimit(const TransferSettings& settings, std::int64_t limit);

// Connections and TLS sessions kept between the downloads of one fetcher, so that the files of an
// update do not each pay for a new connection and handshake. Downloads on several threads may
// share it: libcurl takes its locks.
class ConnectionPool {
  public:
    ConnectionPool();
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;
    void* handle() const { return share_; }
    // The most connections it keeps open between downloads.
    static constexpr long connections = 16;

    struct Locks;

  private:
    std::unique_ptr<Locks> locks_;
    void* share_;
};

// One bounded HTTPS download, streamed: the answer must be a 200 from exactly `target`, without
// a content encoding, and its body may not pass `limit` bytes. The body goes to a sink piece by
// piece as it arrives, only once the answer has been judged, and never past `limit`. Used once,
// then discarded.
//
// With a range, the answer must instead be a 206 whose one Content-Range names exactly that range
// and the file's signed size, and whose one Content-Length is the range's length; the limit is
// that length, and a body that ends short of it is refused too.
class Transfer {
  public:
    using ByteRange = ProductionGameUpdater::ByteRange;

    // With a pool, the connection may be one an earlier download opened, and stays for the next.
    Transfer(std::string target, std::int64_t limit, TransferSettings settings,
             std::shared_ptr<ConnectionPool> pool = nullptr);
    Transfer(std::string target, const ByteRange& range, TransferSettings settings,
             std::shared_ptr<ConnectionPool> pool = nullptr);
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // Blocks until the body has arrived, asking `cancelled` at least every 0.2 s. What `sink`
    // throws ends the download and is rethrown here unchanged.
    void run(const ProductionGameUpdater::Cancelled& cancelled,
             const ProductionGameUpdater::Sink& sink);

  private:
    std::string target_;
    std::int64_t limit_;
    std::optional<ByteRange> range_;
    TransferSettings settings_;
    std::shared_ptr<ConnectionPool> pool_;
};

// `origin` plus a relative name, as libcurl itself normalises it; refuses anything but a plain
// HTTPS origin without credentials whose path ends in a slash, and a name that leaves it.
std::string updateURL(const std::string& origin, const std::string& name);

// The updater's production fetchers: every file and every range is downloaded from `origin` by a
// fresh Transfer, over the connections both fetchers share. Up to `concurrency` downloads may run
// at once on threads of their own, as a browser fetches a page's many small files.
struct HttpsFetchers {
    ProductionGameUpdater::Fetcher whole;
    ProductionGameUpdater::RangeFetcher ranges;
    unsigned concurrency = 8;
};
HttpsFetchers httpsFetchers(std::string origin, TransferSettings settings = {});
// The fetcher of whole files alone.
ProductionGameUpdater::Fetcher httpsFetcher(std::string origin, TransferSettings settings = {});

}  // namespace velmora
