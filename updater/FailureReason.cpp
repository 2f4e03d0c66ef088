/*
 * Gives each failure reason a fixed word for the log; the views returned point at string literals,
 * so they stay valid for the whole run.
 */
#include "updater/FailureReason.h"

namespace velmora {

std::string_view reasonName(FailureReason reason) {
    // There is no default, so a compiler that warns about unhandled enumerators points here when
    // one is added.
    switch (reason) {
        case FailureReason::connect:
            return "connect";
        case FailureReason::tls:
            return "tls";
        case FailureReason::httpStatus:
            return "http-status";
        case FailureReason::encoding:
            return "encoding";
        case FailureReason::size:
            return "size";
        case FailureReason::timeout:
            return "timeout";
        case FailureReason::digest:
            return "digest";
        case FailureReason::signature:
            return "signature";
        case FailureReason::document:
            return "document";
        case FailureReason::older:
            return "older";
        case FailureReason::sameVersionChanged:
            return "same-version-changed";
        case FailureReason::disk:
            return "disk";
        case FailureReason::cancelled:
            return "cancelled";
        case FailureReason::other:
            return "other";
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer.
    return "other";
}

}  // namespace velmora
