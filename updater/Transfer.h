#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "updater/ProductionGameUpdater.h"

namespace velmora {

// A failure of the network layer (connection, name resolution, TLS, time-out), worded by libcurl.
class NetworkError : public PlatformError {
public:
    NetworkError(int curlCode, std::string message);
    int curlCode() const { return curlCode_; }

private:
    int curlCode_;
};

struct TransferSettings {
    // Extra trust anchor (the sandbox's own CA); without one, only the system's CA store is trusted.
    std::optional<std::string> caFile;
    // Longest silence allowed between two pieces of the answer.
    std::chrono::milliseconds idle{8000};
    // Longest whole download.
    std::chrono::milliseconds total{60000};
};

// One bounded HTTPS download into memory: the answer must be a 200 from exactly `target`, without
// a content encoding, and its body may not pass `limit` bytes. Used once, then discarded.
class Transfer {
public:
    Transfer(std::string target, std::int64_t limit, TransferSettings settings);
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // Blocks until the body has arrived, asking `cancelled` at least every 0.2 s.
    Bytes run(const ProductionGameUpdater::Cancelled& cancelled);

private:
    std::string target_;
    std::int64_t limit_;
    TransferSettings settings_;
};

// `origin` plus a relative name, as libcurl itself normalises it; refuses anything but a plain
// HTTPS origin without credentials whose path ends in a slash, and a name that leaves it.
std::string updateURL(const std::string& origin, const std::string& name);

// The updater's production fetcher: every file is downloaded from `origin` by a fresh Transfer.
ProductionGameUpdater::Fetcher httpsFetcher(std::string origin, TransferSettings settings = {});

}  // namespace velmora
