/*
 * Builds the address of an update file with libcurl's URL parser rather than by joining strings.
 * One handle carries the work: the origin is parsed and tested in it, its normalised text is kept
 * as the base, and the name is then resolved against it on the same handle. The result is returned
 * only if it still lies beneath that base.
 */
#include "updater/UpdateURL.h"

#include <curl/curl.h>

#include <memory>
#include <optional>

#include "platform/Error.h"
#include "updater/Curl.h"

namespace velmora {

namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

[[noreturn]] void badOrigin(const std::string& origin) {
    throw PlatformError("The update server address is not a plain HTTPS folder URL: " + origin);
}

// An absent part and a failed read both give nothing, which is how plainHttps tests that the
// origin has no user, query or fragment.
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

}  // namespace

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

}  // namespace velmora
