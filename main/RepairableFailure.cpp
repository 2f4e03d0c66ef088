/*
 * Stores the failure's text and detail separately, and builds details by putting a fixed prefix
 * before a path or reason.
 */
#include "main/RepairableFailure.h"

namespace velmora {

RepairableFailure::RepairableFailure(std::string text, std::string detail)
    : text_(std::move(text)), detail_(std::move(detail)) {
    // Reads the member, since the parameter has been moved from.
    remember(text_);
}

std::string RepairableFailure::differingFile(const std::string& path) {
    return "First file that differs: " + path;
}

std::string RepairableFailure::repairStopped(const std::string& reason) {
    return "The repair stopped: " + reason;
}

}  // namespace velmora
