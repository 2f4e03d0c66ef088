// The keys an operator names with --key: the private key file that keygen writes, and for the
// commands that only check signatures also the public key, as its hex text or in a file.
#include <string_view>

#include "tools/publish/Command.h"

namespace velmora::publish {

namespace {

constexpr std::int64_t keyFileLimit = 65536;

bool onlyHexDigits(std::string_view text) {
    return !text.empty() &&
           text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

std::string_view withoutTrailingSpace(std::string_view text) {
    const auto end = text.find_last_not_of(" \t\r\n");
    return end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
}

signing::PrivateKey privateKeyOf(const std::string& path, std::string_view pem) {
    try {
        return signing::readPrivateKeyPem(std::string(pem));
    } catch (const Error&) {
        refuse(wholePath(path) + " does not hold a P-256 private key");
    }
}

}  // namespace

signing::PrivateKey readKeyFile(const std::string& path) {
    const Bytes pem = readBoundedFile(path, keyFileLimit);
    return privateKeyOf(path, asText(pem));
}

std::string publicKeyArgument(const std::string& value) {
    if (onlyHexDigits(value)) return value;
    const Bytes content = readBoundedFile(value, keyFileLimit);
    const std::string_view text = withoutTrailingSpace(asText(content));
    if (text.starts_with("-----BEGIN")) return signing::publicKeyHex(privateKeyOf(value, text));
    if (!onlyHexDigits(text)) {
        refuse(wholePath(value) + " holds neither the update key's hex text nor a private key");
    }
    return std::string(text);
}

}  // namespace velmora::publish
