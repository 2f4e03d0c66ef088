#pragma once

#include <string_view>

namespace velmora {

// Why the download side of an update failed, as the launch log names it for support: a small
// closed set, each told from the error's type and its origin, never from its wording.
enum class FailureReason {
    connect,             // no connection, or the connection was lost
    tls,                 // the server's certificate or the TLS handshake was refused
    httpStatus,          // an answer other than 200 from the very URL asked for
    encoding,            // a content encoding other than identity
    size,                // an answer longer than its limit, declared or sent
    timeout,             // silence, an answer or the whole download phase past its time
    digest,              // a downloaded file that is not the one signed
    signature,           // a listing whose signature does not verify
    document,            // a listing that is not a well-formed document or cumulative update
    older,               // a listing older than the accepted one
    sameVersionChanged,  // a listing of the accepted version with another document
    disk,                // the installation's files could not be read or written
    cancelled,           // the user stopped the launch
    other,
};

// The log's word for a reason: "http-status", "same-version-changed", and so on.
std::string_view reasonName(FailureReason reason);

}  // namespace velmora
