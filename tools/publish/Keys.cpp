// The keys an operator names with --key: the private key file that keygen writes, and for the
// commands that only check signatures also the public key, as its hex text or in a file.
#include <sys/stat.h>

#include <cstdio>
#include <string_view>

#include "tools/publish/Command.h"
#include "tools/publish/InputFile.h"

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

// A private key that others may read is no longer private: refused as ssh refuses it.
void requirePrivateMode(const std::string& path, const InputFile& file) {
    struct stat status {};
    if (::fstat(file.fd(), &status) != 0) refuseFile("read", path, errno);
    const unsigned mode = status.st_mode & 07777;
    if ((mode & 077) == 0) return;
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", mode);
    refuse(wholePath(path) + " is open to its group or others (mode " + octal +
           "); a private key must be its owner's alone: chmod 600 " + wholePath(path));
}

signing::PrivateKey privateKeyOf(const std::string& path, std::string_view pem) {
    try {
        return signing::readPrivateKeyPem(std::string(pem));
    } catch (const Error&) {
        refuse(wholePath(path) + " does not hold a P-256 private key");
    }
}

// The content of a --key file; one that holds a private key must be private.

Bytes readKeyText(const std::string& path) {
    const InputFile file(path, InputFile::Links::follow);
    if (!file.opened()) refuseFile("open", path, file.openError());
    Bytes data;
    const int error = file.readPieces([&](std::span<const std::uint8_t> piece) {
        data.insert(data.end(), piece.begin(), piece.end());
        return static_cast<std::int64_t>(data.size()) <= keyFileLimit;
    });
    if (error) refuseFile("read", path, error);
    if (static_cast<std::int64_t>(data.size()) > keyFileLimit) {
        refuse(wholePath(path) + " is larger than " + std::to_string(keyFileLimit) + " bytes");
    }
    if (asText(data).find("PRIVATE KEY") != std::string_view::npos) requirePrivateMode(path, file);
    return data;
}

}  // namespace

signing::PrivateKey readKeyFile(const std::string& path) {
    return privateKeyOf(path, asText(readKeyText(path)));
}

std::string publicKeyArgument(const std::string& value) {
    if (onlyHexDigits(value)) return value;
    const Bytes content = readKeyText(value);
    const std::string_view text = withoutTrailingSpace(asText(content));
    if (text.starts_with("-----BEGIN")) return signing::publicKeyHex(privateKeyOf(value, text));
    if (!onlyHexDigits(text)) {
        refuse(wholePath(value) + " holds neither the update key's hex text nor a private key");
    }
    return std::string(text);
}

}  // namespace velmora::publish
