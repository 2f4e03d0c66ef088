#pragma once

#include <nlohmann/json.hpp>

#include "files/Types.h"
#include "platform/Error.h"

namespace velmora {

// The JSON reader's own error, raised for anything that is not one well-formed JSON document.
class JsonError : public PlatformError {
  public:
    JsonError();
    explicit JsonError(std::string message) : PlatformError(std::move(message)) {}
};

// Reads one JSON document held to the strictness signed documents need: the top level is an
// object or an array, and a byte-order mark, a NUL byte, a duplicate object key or nesting deeper
// than any of our documents use make the text malformed.
nlohmann::json readStrictJson(const Bytes& data);

}  // namespace velmora
