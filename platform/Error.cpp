/*
 * Builds each error's text in its constructor and stores a copy in the base class, so the pointer
 * from what() stays valid as long as the error object does.
 */
#include "platform/Error.h"

#include <cstring>
#include <filesystem>

namespace velmora {

const char* Error::what() const noexcept {
    return shown_.c_str();
}

std::string genericErrorText(const std::string& domain, int code) {
    return "The operation couldn\u2019t be completed. (" + domain + " error " +
           std::to_string(code) + ".)";
}

LauncherError::LauncherError(std::string domain, int code, std::optional<std::string> description)
    : domain_(std::move(domain)), code_(code), description_(std::move(description)) {
    // Inside the constructor this virtual call resolves to LauncherError's own text(), whose
    // members are already set.
    remember(text());
}

std::string LauncherError::text() const {
    return description_ ? *description_ : genericErrorText(domain_, code_);
}

PlatformError::PlatformError(std::string message) : message_(std::move(message)) {
    // Copies the member, because the parameter has been moved from.
    remember(message_);
}

SystemError::SystemError(std::string message, int errorNumber)
    : PlatformError(std::move(message)), errorNumber_(errorNumber) {}

std::string fileCallText(const std::string& path, std::string_view verb, int errorNumber) {
    // Only the last path component is shown: "/tmp/a.txt" gives "a.txt".
    return "The file \u201c" + std::filesystem::path(path).filename().string() +
           "\u201d couldn\u2019t be " + std::string(verb) + ". (" + std::strerror(errorNumber) +
           ")";
}

}  // namespace velmora
