/*
 * Turns exceptions from the download side into decisions, player messages and log lines. The
 * functions hold no state and go by the exception's dynamic type and the reason or curl code it
 * carries. Curl codes are grouped in one place, which both classification and the test for an
 * unreachable server use. The explanation takes a reason its caller has already settled, because
 * classification may yield none.
 */
#include "updater/FailureTable.h"

#include <curl/curl.h>

#include <chrono>
#include <cstring>

#include "files/FileError.h"
#include "platform/DecimalSize.h"
#include "platform/LogText.h"
#include "updater/DownloadPhase.h"
#include "updater/Invalid.h"
#include "updater/NetworkError.h"

namespace velmora {

namespace {

FailureReason networkReason(int curlCode) {
    switch (curlCode) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        // From here on the codes mean a connection that opened and then broke or gave nothing
        // usable; unreachable leaves them out, which is how explanation tells a lost line from a
        // server never reached.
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
        // A code not listed loses only its specific name: classify still treats the error as a
        // network failure and keeps the partial file.
        default:
            return FailureReason::other;
    }
}

}  // namespace

// In each branch keepsPartial and wholeMayDoBetter are opposites. FileDownload relies on this: a
// failure that leads to a fresh whole download has also made the attempt discard its partial file,
// so the retry does not continue doubtful bytes.
FailureClass classify(const std::exception& error) {
    // The line went away or went quiet: what arrived was right as far as it came.
    if (const auto* network = dynamic_cast<const NetworkError*>(&error)) {
        return {.reason = networkReason(network->curlCode()),
                .keepsPartial = true,
                .wholeMayDoBetter = false};
    }
    // A disk that fails or fills keeps what it holds for the next attempt.
    if (dynamic_cast<const FileError*>(&error) || dynamic_cast<const FileCheckFailure*>(&error)) {
        return {.reason = FailureReason::disk, .keepsPartial = true, .wholeMayDoBetter = false};
    }
    if (const auto* invalid = dynamic_cast<const Invalid*>(&error)) {
        const auto reason = invalid->reason;
        // A timeout gives keepsPartial true and wholeMayDoBetter false, so the next attempt
        // continues the file. A digest failure gives the reverse: the bytes are dropped and the
        // whole file is tried.
        const bool stopped = reason == FailureReason::cancelled || reason == FailureReason::timeout;
        return {.reason = reason,
                .keepsPartial = stopped || reason == FailureReason::disk,
                .wholeMayDoBetter = !stopped && reason != FailureReason::disk};
    }
    // Anything else is a doubt about what the server sent: an answer not as it must be, or a
    // chunk or finer index that does not read, where the whole file, or the chunks without the
    // finer ones, may well do.
    return {.reason = std::nullopt, .keepsPartial = false, .wholeMayDoBetter = true};
}

bool unreachable(const std::exception& error) {
    const auto* network = dynamic_cast<const NetworkError*>(&error);
    if (!network) return false;
    // Narrower than the connect reason: a failed host lookup counts, a receive error does not. TLS
    // failures count too, while a timeout does not.
    switch (network->curlCode()) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
            return true;
        default:
            return networkReason(network->curlCode()) == FailureReason::tls;
    }
}

std::string explanation(const std::exception& error, FailureReason reason) {
    // Stalls and silences are handled before the reason is looked at, because these errors carry
    // figures that the general sentences lack. The casts drop fractions, so a window of 1500 ms
    // reads as 1 second.
    if (const auto* stalled = dynamic_cast<const DownloadStalled*>(&error)) {
        return "The download stopped: only " + decimalSize(stalled->arrived) +
               " came from the update server over the last " +
               std::to_string(
                   std::chrono::duration_cast<std::chrono::seconds>(stalled->rule.window).count()) +
               " seconds.";
    }
    if (const auto* network = dynamic_cast<const NetworkError*>(&error);
        network && network->silence()) {
        return "The download stopped: no data from the update server for " +
               std::to_string(
                   std::chrono::duration_cast<std::chrono::seconds>(*network->silence()).count()) +
               " seconds.";
    }
    // Null for other error types; only the disk case uses it, to choose between the error's own
    // text and a general sentence with what() added.
    const auto* invalid = dynamic_cast<const Invalid*>(&error);
    switch (reason) {
        case FailureReason::cancelled:
            return "";
        case FailureReason::connect:
            // The connect reason covers both cases, so the error itself is asked again which one
            // it was.
            return unreachable(error) ? "The update server cannot be reached."
                                      : "The connection to the update server was lost.";
        case FailureReason::tls:
            return "The update server's identity could not be verified.";
        case FailureReason::timeout:
            return "The update server took too long to answer.";
        case FailureReason::httpStatus:
        case FailureReason::encoding:
        case FailureReason::size:
            return "The update server sent an answer the launcher cannot accept.";
        case FailureReason::digest:
            return "A downloaded file did not match its signature: it was damaged on the way or "
                   "on the update server.";
        case FailureReason::signature:
            return "The update listing's signature does not verify.";
        case FailureReason::document:
            return "The update server offers a listing the launcher cannot read.";
        case FailureReason::older:
            return "The update server offers an older release than the one installed.";
        case FailureReason::sameVersionChanged:
            return "The update server offers another listing of the installed version.";
        case FailureReason::disk:
            // Our own words already say it, as a lack of space does.
            return invalid ? invalid->text()
                           : "The update could not be written to the disk: " +
                                 std::string(error.what());
        case FailureReason::other:
            // Leaves the switch for the general sentence at the end, which also serves a value
            // outside the enumerators.
            break;
    }
    return "The update could not be installed.";
}

std::vector<std::string> causeLines(const std::exception& error) {
    const auto cause = fileCauseOf(error);
    // Errors without a file cause add nothing to the log.
    if (!cause) return {};
    std::string line = "production_update_file_failure step=" + std::string(stepName(cause->step)) +
                       " path=" + logQuoted(cause->path.string());
    // Zero means that no system call reported an error, so the field is left out rather than
    // logged as a misleading errno=0.
    if (cause->error != 0) {
        // This GNU function gives the symbolic name, such as ENOSPC for a full disk, which does
        // not change with the locale. It returns null for a number it does not know, and the
        // number is then logged instead.
        const char* name = ::strerrorname_np(cause->error);
        line += " errno=" + (name ? std::string(name) : std::to_string(cause->error));
    }
    return {line};
}

}  // namespace velmora
