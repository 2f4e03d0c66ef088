#pragma once

#include <exception>
#include <optional>
#include <string_view>

#include "files/FailureReason.h"

namespace velmora {

// The log's word for a reason: "http-status", "same-version-changed", and so on.
std::string_view reasonName(FailureReason reason);

// The reason an error of the updater, the transfer or the file layer carries; nothing for an
// error that carries none.
std::optional<FailureReason> reasonOf(const std::exception& error);

}  // namespace velmora
