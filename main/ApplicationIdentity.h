#pragma once

#include <string_view>

namespace velmora {

// The launcher's own identifier on the desktop: the root of its session-bus names, and the name
// of its desktop entry and icon.
inline constexpr std::string_view applicationIdentifier = VELMORA_APPLICATION_ID;

}  // namespace velmora
