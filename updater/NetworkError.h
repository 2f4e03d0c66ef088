#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "platform/Error.h"

namespace velmora {

// A failure of the network layer (connection, name resolution, TLS, time-out), worded by libcurl.
class NetworkError : public PlatformError {
  public:
    NetworkError(int curlCode, std::string message,
                 std::optional<std::chrono::milliseconds> silence = std::nullopt)
        : PlatformError(std::move(message)), curlCode_(curlCode), silence_(silence) {}
    int curlCode() const { return curlCode_; }
    // How long the server had sent nothing, when that is what ended the download.
    const std::optional<std::chrono::milliseconds>& silence() const { return silence_; }

  private:
    int curlCode_;
    std::optional<std::chrono::milliseconds> silence_;
};

}  // namespace velmora
