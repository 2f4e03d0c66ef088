// Bounded HTTPS downloads on libcurl's multi interface. Every answer is judged at the end of its
// header block, before a body byte is taken: libcurl is left to do the transport and nothing else
// (no redirects, no decoding, no proxy, no netrc, no cookies).
#include "updater/Transfer.h"

#include <curl/curl.h>
#include <openssl/err.h>

#include <algorithm>
#include <exception>
#include <limits>
#include <span>
#include <string_view>

#include "updater/AnswerRules.h"
#include "updater/Curl.h"
#include "updater/Invalid.h"

namespace velmora {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* unexpectedResponse = "Unexpected update server response.";
constexpr const char* oversized = "Update response exceeded its signed size.";
// A refused status whose declared body is no longer than this is read to its end, not cut, so
// that its connection stays open for the next download: a server without a file's compressed
// copy or index answers 404 with a short page, and cutting it would cost a new TLS handshake.
constexpr std::int64_t readToItsEnd = 16 << 10;

// What the callbacks learn and decide about one download; only they write it while it runs.
struct Exchange {
    CURL* easy = nullptr;
    ExpectedAnswer expected;
    const Sink* sink = nullptr;
    std::int64_t received = 0;
    std::optional<Invalid> refusal;
    // What the sink threw; like a refusal, it ends the download and wins over libcurl's abort.
    std::exception_ptr sinkFailure;
    bool decided = false;
    // Whether the refused answer's short body is read to its end, and how much of it came.
    bool draining = false;
    std::int64_t drained = 0;
    Clock::time_point lastActivity = Clock::now();
};

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* context) {
    auto& exchange = *static_cast<Exchange*>(context);
    const std::string_view line(data, size * count);
    exchange.lastActivity = Clock::now();
    // Trailers of a chunked body come here too, after the answer has been judged.
    if (exchange.decided || (line != "\r\n" && line != "\n")) return line.size();
    long status = 0;
    curl_easy_getinfo(exchange.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) return line.size();
    exchange.decided = true;
    if (const auto reason = refusalOf(exchange.easy, exchange.expected)) {
        exchange.refusal.emplace(unexpectedResponse, *reason);
        curl_off_t declared = -1;
        exchange.draining = *reason == FailureReason::httpStatus &&
                            curl_easy_getinfo(exchange.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T,
                                              &declared) == CURLE_OK &&
                            declared >= 0 && declared <= readToItsEnd;
        return exchange.draining ? line.size() : 0;
    }
    return line.size();
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* context) {
    auto& exchange = *static_cast<Exchange*>(context);
    const std::size_t length = size * count;
    exchange.lastActivity = Clock::now();
    if (exchange.refusal) {
        exchange.drained += static_cast<std::int64_t>(length);
        return exchange.draining && exchange.drained <= readToItsEnd ? length : 0;
    }
    if (exchange.sinkFailure) return 0;
    if (!exchange.decided) {
        exchange.refusal.emplace(unexpectedResponse, FailureReason::other);
        return 0;
    }
    if (exchange.expected.limit - exchange.received < static_cast<std::int64_t>(length)) {
        exchange.refusal.emplace(oversized, FailureReason::size);
        return 0;
    }
    exchange.received += static_cast<std::int64_t>(length);
    // Nothing may unwind through libcurl: the failure is kept and rethrown after the loop.
    try {
        (*exchange.sink)(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data), length));
    } catch (...) {
        exchange.sinkFailure = std::current_exception();
        return 0;
    }
    return length;
}

// ---- libcurl handles ----

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

template <typename Value>
void set(CURL* easy, CURLoption option, Value value) {
    const CURLcode result = curl_easy_setopt(easy, option, value);
    if (result != CURLE_OK) {
        throw NetworkError(result, "Cannot prepare the update download (option " +
                                       std::to_string(option) + "): " + curl_easy_strerror(result));
    }
}

void checkMulti(CURLMcode result) {
    if (result != CURLM_OK) throw NetworkError(CURLE_FAILED_INIT, curl_multi_strerror(result));
}

// The handle leaves the multi handle on every way out, so a stopped download ends at once.
class Attached {
  public:
    Attached(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {
        checkMulti(curl_multi_add_handle(multi, easy));
    }
    ~Attached() { curl_multi_remove_handle(multi_, easy_); }
    Attached(const Attached&) = delete;
    Attached& operator=(const Attached&) = delete;

  private:
    CURLM* multi_;
    CURL* easy_;
};

// libcurl's TLS layer leaves OpenSSL's per-thread error queue filled; it must not leak into the
// signature checks that follow on this thread.
struct ClearsOpenSslErrors {
    ClearsOpenSslErrors() { ERR_clear_error(); }
    ~ClearsOpenSslErrors() { ERR_clear_error(); }
};

struct Handles {
    Handles() {
        if (!easy || !multi || !headers) {
            throw NetworkError(CURLE_OUT_OF_MEMORY, "Cannot start the update download.");
        }
    }
    std::unique_ptr<CURL, EasyDeleter> easy{curl_easy_init()};
    std::unique_ptr<CURLM, MultiDeleter> multi{curl_multi_init()};
    std::unique_ptr<curl_slist, ListDeleter> headers{
        curl_slist_append(nullptr, "Accept-Encoding: identity")};
};

// A GET of exactly the target over verified HTTPS, every answer judged by the callbacks, nothing
// decoded, and nothing of curl's own defaults for proxies or stored credentials taken.
void prepare(Exchange& exchange, curl_slist* headers, const TransferSettings& settings,
             const ConnectionPool* pool, char* detail) {
    CURL* handle = exchange.easy;
    set(handle, CURLOPT_URL, exchange.expected.target.c_str());
    set(handle, CURLOPT_PROTOCOLS_STR, "https");
    set(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    set(handle, CURLOPT_FOLLOWLOCATION, 0L);
    set(handle, CURLOPT_HTTPGET, 1L);
    set(handle, CURLOPT_HTTPHEADER, headers);
    set(handle, CURLOPT_USERAGENT, settings.userAgent.c_str());
    set(handle, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    set(handle, CURLOPT_PROXY, "");
    set(handle, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
    set(handle, CURLOPT_NOSIGNAL, 1L);
    set(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    set(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (settings.caFile) {
        set(handle, CURLOPT_CAINFO, settings.caFile->c_str());
        set(handle, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    // No limit in all is libcurl's 0.
    const auto milliseconds =
        std::min<std::int64_t>(settings.total.value_or(std::chrono::milliseconds(0)).count(),
                               std::numeric_limits<long>::max());
    set(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(milliseconds));
    set(handle, CURLOPT_ERRORBUFFER, detail);
    if (pool) set(handle, CURLOPT_SHARE, static_cast<CURLSH*>(pool->handle()));
    set(handle, CURLOPT_HEADERFUNCTION, onHeader);
    set(handle, CURLOPT_HEADERDATA, &exchange);
    set(handle, CURLOPT_WRITEFUNCTION, onBody);
    set(handle, CURLOPT_WRITEDATA, &exchange);
}

// Drives the download until libcurl reports it done; a stop request and a silence longer than
// `idle` end it sooner. A stop wakes the wait at once.
CURLcode perform(CURLM* multi, Exchange& exchange, const std::stop_token& stop,
                 std::chrono::milliseconds idle) {
    const std::stop_callback wake(stop, [multi] { curl_multi_wakeup(multi); });
    exchange.lastActivity = Clock::now();
    for (;;) {
        int running = 0;
        checkMulti(curl_multi_perform(multi, &running));
        std::optional<CURLcode> result;
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE) result = message->data.result;
        }
        if (result) return *result;
        if (stop.stop_requested()) {
            throw Invalid("Update cancelled.", FailureReason::cancelled);
        }
        if (Clock::now() - exchange.lastActivity > idle) {
            throw NetworkError(CURLE_OPERATION_TIMEDOUT,
                               "Timeout was reached: the update server sent nothing for " +
                                   std::to_string(idle.count()) + " milliseconds.",
                               idle);
        }
        checkMulti(curl_multi_poll(multi, nullptr, 0,
                                   static_cast<int>(Transfer::pollInterval.count()), nullptr));
    }
}

// The first recorded failure wins: a refused answer or the sink's failure is not reported as
// libcurl's abort. Only one of them can be recorded: either ends the body at once.
void judge(const Exchange& exchange, CURLcode result, const char* detail) {
    if (exchange.sinkFailure) std::rethrow_exception(exchange.sinkFailure);
    if (exchange.refusal) throw *exchange.refusal;
    if (result != CURLE_OK) {
        throw NetworkError(result, detail[0] ? std::string(detail) : curl_easy_strerror(result));
    }
    if (!exchange.decided) throw Invalid(unexpectedResponse, FailureReason::other);
    // A range must arrive whole; a whole file's length is judged by its digest.
    const bool ranged = exchange.expected.contentRange || exchange.expected.restFrom;
    if (ranged && exchange.received != exchange.expected.limit) {
        throw Invalid(unexpectedResponse, FailureReason::size);
    }
}

// The first and last byte of `range`, as a Range request names them.
std::string firstToLast(const ByteRange& range) {
    return std::to_string(range.offset) + "-" + std::to_string(range.offset + range.length - 1);
}

}  // namespace

Transfer::Transfer(std::string target, std::int64_t limit, TransferSettings settings,
                   std::shared_ptr<ConnectionPool> pool)
    : target_(std::move(target)),
      limit_(limit),
      settings_(std::move(settings)),
      pool_(std::move(pool)) {}

Transfer::Transfer(std::string target, const ByteRange& range, TransferSettings settings,
                   std::shared_ptr<ConnectionPool> pool)
    : Transfer(std::move(target), range.length, std::move(settings), std::move(pool)) {
    if (range.offset < 0 || range.length <= 0 || range.offset + range.length > range.fileBytes) {
        throw PlatformError("A range outside its file cannot be asked for.");
    }
    range_ = range;
}

void Transfer::run(std::stop_token stop, const Sink& sink) {
    initialiseCurl();
    const ClearsOpenSslErrors clears;
    const Handles handles;
    Exchange exchange;
    exchange.easy = handles.easy.get();
    exchange.expected = {.target = target_, .limit = limit_, .contentRange = {}, .restFrom = {}};
    exchange.sink = &sink;
    char detail[CURL_ERROR_SIZE] = {};
    prepare(exchange, handles.headers.get(), settings_, pool_.get(), detail);
    std::string asked;
    if (range_ && range_->toEnd) {
        asked = std::to_string(range_->offset) + "-";
        exchange.expected.restFrom = range_->offset;
        set(handles.easy.get(), CURLOPT_RANGE, asked.c_str());
    } else if (range_) {
        asked = firstToLast(*range_);
        exchange.expected.contentRange = "bytes " + asked + "/" + std::to_string(range_->fileBytes);
        set(handles.easy.get(), CURLOPT_RANGE, asked.c_str());
    }
    if (pool_) {
        // libcurl holds a shared cache to the limit of the multi handle that returns a connection
        // to it: room for every connection of the downloads that run at once, so that none is
        // closed only to be opened again by the next download.
        checkMulti(curl_multi_setopt(handles.multi.get(), CURLMOPT_MAXCONNECTS,
                                     ConnectionPool::connections));
    }
    const Attached attached(handles.multi.get(), handles.easy.get());
    const CURLcode result = perform(handles.multi.get(), exchange, stop, settings_.idle);
    judge(exchange, result, detail);
}

}  // namespace velmora
