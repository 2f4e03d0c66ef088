#pragma once

#include "platform/HostFacts.h"

namespace velmora {

// The machine's own answers. There is no macOS version on this system, so the version is 0.0.0
// and the host check fails, truthfully.
class SystemHostFacts : public HostFacts {
  public:
    std::int32_t arm64() const override;
    SystemVersion systemVersion() const override;
    bool hasLocale(const std::string& name) const override;
};

// 1 for a 64-bit ARM machine name as uname reports it, else 0.
std::int32_t arm64FromMachine(const char* machine);

}  // namespace velmora
