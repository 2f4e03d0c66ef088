#include "platform/Error.h"

#include <cstring>
#include <filesystem>

namespace velmora {

const char* Error::what() const noexcept { return shown_.c_str(); }

std::string genericErrorText(const std::string& domain, int code) {
    return "The operation couldn\u2019t be completed. (" + domain + " error " + std::to_string(code) +
           ".)";
}

LauncherError::LauncherError(std::string domain, int code, std::optional<std::string> description)
    : domain_(std::move(domain)), code_(code), description_(std::move(description)) {
    remember(text());
}

std::string LauncherError::text() const {
    return description_ ? *description_ : genericErrorText(domain_, code_);
}

PlatformError::PlatformError(std::string message) : message_(std::move(message)) {
    remember(message_);
}

FileError::FileError(const std::string& action, const std::string& path, int errorNumber)
    : PlatformError("The file \u201c" + std::filesystem::path(path).filename().string() +
                    "\u201d couldn\u2019t be " + action + ". (" + std::strerror(errorNumber) + ")"),
      errorNumber_(errorNumber) {}

}  // namespace velmora
