#pragma once

#include <string>

#include "platform/Error.h"

namespace velmora {

// A failure of the network layer (connection, name resolution, TLS, time-out), worded by libcurl.
class NetworkError : public PlatformError {
  public:
    NetworkError(int curlCode, std::string message)
        : PlatformError(std::move(message)), curlCode_(curlCode) {}
    int curlCode() const { return curlCode_; }

  private:
    int curlCode_;
};

}  // namespace velmora
