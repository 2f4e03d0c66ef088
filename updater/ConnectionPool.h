#pragma once

#include <memory>

namespace velmora {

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

}  // namespace velmora
