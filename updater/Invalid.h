#pragma once

#include <optional>
#include <string>

#include "platform/Error.h"
#include "updater/FailureReason.h"

namespace velmora {

// The update client's one error type: a fixed English message, shown as it is. It is made whole
// where the failure is found and never changed on its way out.
class Invalid : public Error {
  public:
    explicit Invalid(std::optional<std::string> description,
                     std::optional<FailureReason> reason = std::nullopt);
    std::string text() const override;

    const std::optional<std::string> errorDescription;
    // For the launch log only, never shown: why a download-side step failed, where the place that
    // raised it knows.
    const std::optional<FailureReason> reason;
};

}  // namespace velmora
