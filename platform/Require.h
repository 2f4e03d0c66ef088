#pragma once

#include <string>

#include "platform/Error.h"

namespace velmora {

// The launcher's way to fail a check: the message is both the domain and the text shown.
inline void require(bool condition, const std::string& message) {
    if (!condition) throw LauncherError(message, 3, message);
}

}  // namespace velmora
