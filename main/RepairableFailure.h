#pragma once

#include <string>

#include "platform/Error.h"

namespace velmora {

// A launch that the installed game files stopped where a repair from the update server may mend
// them. Its text is the failure's own; the report shows `detail` on a line of its own and offers
// "Repair Game Files".
class RepairableFailure : public Error {
  public:
    RepairableFailure(std::string text, std::string detail);
    std::string text() const override { return text_; }
    const std::string& detail() const { return detail_; }

    // The detail of a failure that found `path` differing first.
    static std::string differingFile(const std::string& path);
    // The detail of a repair that stopped with `reason`.
    static std::string repairStopped(const std::string& reason);

  private:
    std::string text_;
    std::string detail_;
};

}  // namespace velmora
