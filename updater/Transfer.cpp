// Bounded HTTPS downloads on libcurl's multi interface. Every answer is judged at the end of its
// header block, before a body byte is taken: libcurl is left to do the transport and nothing else
// (no redirects, no decoding, no proxy, no netrc, no cookies).
#include "updater/Transfer.h"

#include <curl/curl.h>
#include <openssl/err.h>

#include <algorithm>
#include <array>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>

#include "updater/Text.h"

namespace velmora {

namespace {

using Invalid = ProductionGameUpdater::Invalid;
using Clock = std::chrono::steady_clock;

constexpr int pollMilliseconds = 200;
constexpr const char* unexpectedResponse = "Unexpected update server response.";
constexpr const char* oversized = "Update response exceeded its signed size.";

void initialiseCurl() {
    static std::once_flag once;
    static CURLcode result = CURLE_OK;
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (result != CURLE_OK) throw NetworkError(result, curl_easy_strerror(result));
}

// ---- URLs ----

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

[[noreturn]] void badOrigin(const std::string& origin) {
    throw PlatformError("The update server address is not a plain HTTPS folder URL: " + origin);
}

std::optional<std::string> part(const Url& url, CURLUPart which) {
    char* text = nullptr;
    if (curl_url_get(url.get(), which, &text, 0) != CURLUE_OK) return std::nullopt;
    std::string value(text);
    curl_free(text);
    return value;
}

bool plainHttps(const Url& url) {
    const auto path = part(url, CURLUPART_PATH);
    return part(url, CURLUPART_SCHEME) == "https" && !part(url, CURLUPART_USER) &&
           !part(url, CURLUPART_PASSWORD) && !part(url, CURLUPART_OPTIONS) &&
           !part(url, CURLUPART_QUERY) && !part(url, CURLUPART_FRAGMENT) && path &&
           path->ends_with('/');
}

// ---- Answer rules ----

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view blank = " \t\r\n";
    const auto first = text.find_first_not_of(blank);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blank) - first + 1);
}

// Digits only; anything else (a sign, a second value, an overflow) is no length at all.
std::optional<std::int64_t> declaredLength(std::string_view text) {
    if (text.empty() || text.size() > 18) return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// What the callbacks learn and decide about one download; only they write it while it runs.
struct Exchange {
    CURL* easy = nullptr;
    std::string target;
    std::int64_t limit = 0;
    // Asked for a range: the Content-Range it must be answered with.
    std::optional<std::string> expectedRange;
    const ProductionGameUpdater::Sink* sink = nullptr;
    std::int64_t received = 0;
    std::optional<Invalid> refusal;
    // What the sink threw; like a refusal, it ends the download and wins over libcurl's abort.
    std::exception_ptr sinkFailure;
    bool decided = false;
    Clock::time_point lastActivity = Clock::now();

    // Headers of the current answer: an interim 1xx answer starts them over.
    int lengthHeaders = 0;
    std::optional<std::int64_t> length;
    bool foreignEncoding = false;
    int rangeHeaders = 0;
    std::string range;

    void startAnswer() {
        lengthHeaders = 0;
        length.reset();
        foreignEncoding = false;
        rangeHeaders = 0;
        range.clear();
    }

    void header(std::string_view line) {
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) return;
        const auto name = line.substr(0, colon);
        const auto value = trimmed(line.substr(colon + 1));
        if (equalsIgnoringAsciiCase(name, "Content-Length")) {
            ++lengthHeaders;
            length = declaredLength(value);
        } else if (equalsIgnoringAsciiCase(name, "Content-Encoding") && value != "identity") {
            foreignEncoding = true;
        } else if (equalsIgnoringAsciiCase(name, "Content-Range")) {
            ++rangeHeaders;
            range = value;
        }
    }

    // A range answer names exactly the range asked for, once, and declares exactly its length.
    bool rangeFits() const {
        // The unit is compared without case; the rest is digits and separators.
        return rangeHeaders == 1 && equalsIgnoringAsciiCase(range, *expectedRange) &&
               lengthHeaders == 1 && length == limit;
    }

    // Why the answer is refused, or nothing when it is accepted.
    std::optional<FailureReason> refusalReason() const {
        long status = 0;
        char* effective = nullptr;
        if (curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK ||
            curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK || !effective) {
            return FailureReason::other;
        }
        const bool lengthFits = expectedRange ? rangeFits()
                                              : lengthHeaders == 0 || (lengthHeaders == 1 &&
                                                                       length && *length <= limit);
        if (status != (expectedRange ? 206 : 200) || target != effective) {
            return FailureReason::httpStatus;
        }
        if (foreignEncoding) return FailureReason::encoding;
        if (!lengthFits) return FailureReason::size;
        return std::nullopt;
    }
};

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* context) {
    auto& exchange = *static_cast<Exchange*>(context);
    const std::string_view line(data, size * count);
    exchange.lastActivity = Clock::now();
    // Trailers of a chunked body come here too, after the answer has been judged.
    if (exchange.decided) return line.size();
    if (line.starts_with("HTTP/")) {
        exchange.startAnswer();
        return line.size();
    }
    if (trimmed(line).empty()) {
        long status = 0;
        curl_easy_getinfo(exchange.easy, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 100 && status < 200) return line.size();
        exchange.decided = true;
        if (const auto reason = exchange.refusalReason()) {
            exchange.refusal = Invalid(unexpectedResponse, *reason);
            return 0;
        }
        return line.size();
    }
    exchange.header(line);
    return line.size();
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* context) {
    auto& exchange = *static_cast<Exchange*>(context);
    const std::size_t length = size * count;
    exchange.lastActivity = Clock::now();
    if (exchange.refusal || exchange.sinkFailure) return 0;
    if (!exchange.decided) {
        exchange.refusal = Invalid(unexpectedResponse, FailureReason::other);
        return 0;
    }
    if (exchange.limit - exchange.received < static_cast<std::int64_t>(length)) {
        exchange.refusal = Invalid(oversized, FailureReason::size);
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

// The handle leaves the multi handle on every way out, so a cancelled download stops at once.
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

// ---- One download ----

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
             std::chrono::milliseconds total, const ConnectionPool* pool, char* detail) {
    CURL* handle = exchange.easy;
    set(handle, CURLOPT_URL, exchange.target.c_str());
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
    const auto milliseconds =
        std::min<std::int64_t>(total.count(), std::numeric_limits<long>::max());
    set(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(milliseconds));
    set(handle, CURLOPT_ERRORBUFFER, detail);
    if (pool) set(handle, CURLOPT_SHARE, static_cast<CURLSH*>(pool->handle()));
    set(handle, CURLOPT_HEADERFUNCTION, onHeader);
    set(handle, CURLOPT_HEADERDATA, &exchange);
    set(handle, CURLOPT_WRITEFUNCTION, onBody);
    set(handle, CURLOPT_WRITEDATA, &exchange);
}

// Drives the download until libcurl reports it done; the user's cancellation and a silence
// longer than `idle` end it sooner.
CURLcode perform(CURLM* multi, Exchange& exchange,
                 const ProductionGameUpdater::Cancelled& cancelled,
                 std::chrono::milliseconds idle) {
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
        if (cancelled && cancelled()) throw Invalid("Update cancelled.", FailureReason::cancelled);
        if (Clock::now() - exchange.lastActivity > idle) {
            throw NetworkError(CURLE_OPERATION_TIMEDOUT,
                               "Timeout was reached: the update server sent nothing for " +
                                   std::to_string(idle.count()) + " milliseconds.");
        }
        checkMulti(curl_multi_poll(multi, nullptr, 0, pollMilliseconds, nullptr));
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
    if (exchange.expectedRange && exchange.received != exchange.limit) {
        throw Invalid(unexpectedResponse, FailureReason::size);
    }
}

// The first and last byte of `range`, as a Range request names them.
std::string firstToLast(const ProductionGameUpdater::ByteRange& range) {
    return std::to_string(range.offset) + "-" + std::to_string(range.offset + range.length - 1);
}

// The Content-Range that answers `range`.
std::string contentRange(const ProductionGameUpdater::ByteRange& range) {
    return "bytes " + firstToLast(range) + "/" + std::to_string(range.fileBytes);
}

}  // namespace

NetworkError::NetworkError(int curlCode, std::string message)
    : PlatformError(std::move(message)), curlCode_(curlCode) {}

FailureReason NetworkError::reason() const {
    switch (curlCode_) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
            return FailureReason::connect;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_USE_SSL_FAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CLIENTCERT:
            return FailureReason::tls;
        case CURLE_OPERATION_TIMEDOUT:
            return FailureReason::timeout;
        default:
            return FailureReason::other;
    }
}

std::string updateURL(const std::string& origin, const std::string& name) {
    initialiseCurl();
    Url url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, origin.c_str(), 0) != CURLUE_OK ||
        !plainHttps(url)) {
        badOrigin(origin);
    }
    const std::string base = *part(url, CURLUPART_URL);
    if (name.empty()) return base;
    // A relative name is resolved the way libcurl resolves it, so the result is the very text that
    // libcurl reports back as the effective URL.
    if (curl_url_set(url.get(), CURLUPART_URL, name.c_str(), 0) != CURLUE_OK) {
        throw PlatformError("Cannot form the update server address of " + name + ".");
    }
    const auto resolved = part(url, CURLUPART_URL);
    const auto path = part(url, CURLUPART_PATH);
    if (!resolved || !path || !resolved->starts_with(base) || resolved->size() == base.size() ||
        path->ends_with('/') || part(url, CURLUPART_QUERY) || part(url, CURLUPART_FRAGMENT)) {
        throw PlatformError("The update file name " + name + " leaves the update server folder.");
    }
    return *resolved;
}

std::chrono::milliseconds totalLimit(const TransferSettings& settings, std::int64_t limit) {
    if (settings.minimumRate <= 0 || limit <= 0) return settings.total;
    // Whole seconds and the rest apart, so no product can overflow.
    const std::int64_t seconds = limit / settings.minimumRate;
    const std::int64_t rest = limit % settings.minimumRate;
    constexpr std::int64_t longest = std::numeric_limits<std::int64_t>::max() / 1000 - 1;
    if (seconds >= longest) return std::chrono::milliseconds(longest * 1000);
    const std::int64_t restMilliseconds =
        (rest * 1000 + settings.minimumRate - 1) / settings.minimumRate;
    return std::max(settings.total, std::chrono::milliseconds(seconds * 1000 + restMilliseconds));
}

// libcurl locks a share's parts through these, one lock for each kind of data it shares.
struct ConnectionPool::Locks {
    std::array<std::mutex, CURL_LOCK_DATA_LAST> byData;
};

namespace {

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
        if (share) curl_share_cleanup(share);
        throw NetworkError(CURLE_FAILED_INIT, "Cannot prepare the update downloads.");
    }
    share_ = share;
}

ConnectionPool::~ConnectionPool() {
    curl_share_cleanup(static_cast<CURLSH*>(share_));
}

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

Transfer::~Transfer() = default;

void Transfer::run(const ProductionGameUpdater::Cancelled& cancelled,
                   const ProductionGameUpdater::Sink& sink) {
    initialiseCurl();
    const ClearsOpenSslErrors clears;
    const Handles handles;
    Exchange exchange;
    exchange.easy = handles.easy.get();
    exchange.target = target_;
    exchange.limit = limit_;
    exchange.sink = &sink;
    char detail[CURL_ERROR_SIZE] = {};
    prepare(exchange, handles.headers.get(), settings_, totalLimit(settings_, limit_), pool_.get(),
            detail);
    std::string asked;
    if (range_) {
        exchange.expectedRange = contentRange(*range_);
        asked = firstToLast(*range_);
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
    const CURLcode result = perform(handles.multi.get(), exchange, cancelled, settings_.idle);
    judge(exchange, result, detail);
}

HttpsFetchers httpsFetchers(std::string origin, TransferSettings settings) {
    updateURL(origin, "");
    auto pool = std::make_shared<ConnectionPool>();
    // Either asks for what it fetches in the form Transfer's constructors take.
    const auto fetcher = [&](auto asked) {
        return [origin, settings, pool](const std::string& name, decltype(asked) what,
                                        const ProductionGameUpdater::Cancelled& cancelled,
                                        const ProductionGameUpdater::Sink& sink) {
            Transfer transfer(updateURL(origin, name), what, settings, pool);
            transfer.run(cancelled, sink);
        };
    };
    return {.whole = fetcher(std::int64_t{}),
            .ranges = fetcher(ProductionGameUpdater::ByteRange{})};
}

ProductionGameUpdater::Fetcher httpsFetcher(std::string origin, TransferSettings settings) {
    return httpsFetchers(std::move(origin), std::move(settings)).whole;
}

}  // namespace velmora
