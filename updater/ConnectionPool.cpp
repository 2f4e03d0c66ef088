/*
 * Builds one libcurl share handle through which several easy handles reuse connections and TLS
 * sessions, with a mutex for each kind of data. The locks must outlive the share, and the easy
 * handles must let go of it before the pool is destroyed.
 */
#include "updater/ConnectionPool.h"

#include <curl/curl.h>

#include <array>
#include <mutex>

#include "updater/Curl.h"
#include "updater/NetworkError.h"

namespace velmora {

// libcurl locks a share's parts through these, one lock for each kind of data it shares.
struct ConnectionPool::Locks {
    std::array<std::mutex, CURL_LOCK_DATA_LAST> byData;
};

namespace {

// Shared and exclusive access take the same plain mutex, as the unlock callback is not told which
// it was.
void lockShared(CURL*, curl_lock_data data, curl_lock_access, void* locks) {
    static_cast<ConnectionPool::Locks*>(locks)->byData.at(data).lock();
}

void unlockShared(CURL*, curl_lock_data data, void* locks) {
    static_cast<ConnectionPool::Locks*>(locks)->byData.at(data).unlock();
}

}  // namespace

ConnectionPool::ConnectionPool() : locks_(std::make_unique<Locks>()) {
    initialiseCurl();
    CURLSH* share = curl_share_init();
    if (!share || curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lockShared) != CURLSHE_OK ||
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlockShared) != CURLSHE_OK ||
        curl_share_setopt(share, CURLSHOPT_USERDATA, locks_.get()) != CURLSHE_OK ||
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK ||
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK) {
        // The destructor does not run when the constructor throws.
        if (share) curl_share_cleanup(share);
        throw NetworkError(CURLE_FAILED_INIT, "Cannot prepare the update downloads.");
    }
    share_ = share;
}

ConnectionPool::~ConnectionPool() {
    curl_share_cleanup(static_cast<CURLSH*>(share_));
}

}  // namespace velmora
