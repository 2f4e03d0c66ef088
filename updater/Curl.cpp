/*
 * Runs libcurl's global setup once and keeps its result, so that after a failure each later call
 * throws again.
 */
#include "updater/Curl.h"

#include <curl/curl.h>

#include <mutex>

#include "updater/NetworkError.h"

namespace velmora {

void initialiseCurl() {
    static std::once_flag once;
    static CURLcode result = CURLE_OK;
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (result != CURLE_OK) throw NetworkError(result, curl_easy_strerror(result));
}

}  // namespace velmora
