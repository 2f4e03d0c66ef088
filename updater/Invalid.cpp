/*
 * Passes each error's text to remember as it is constructed, falling back to a generic text when
 * no description was given.
 */
#include "updater/Invalid.h"

namespace velmora {

Invalid::Invalid(std::optional<std::string> description, std::optional<FailureReason> reason)
    : errorDescription(std::move(description)), reason(reason) {
    remember(text());
}

std::string Invalid::text() const {
    return errorDescription ? *errorDescription
                            : genericErrorText("ProductionGameUpdater.Invalid", 1);
}

}  // namespace velmora
