#pragma once

#include "platform/HostFacts.h"
#include "platform/posix/Locales.h"

namespace velmora {

// Fixed answers in place of the machine's own, for the sandbox, which runs the launcher on a
// machine that is no Mac. Its locales are real: the game runs under this machine's Wine.
class SimulatedHostFacts : public HostFacts {
  public:
    SimulatedHostFacts(std::int32_t arm64, SystemVersion version)
        : arm64_(arm64), version_(version) {}
    std::int32_t arm64() const override { return arm64_; }
    SystemVersion systemVersion() const override { return version_; }
    bool hasLocale(const std::string& name) const override { return localeInstalled(name); }

  private:
    std::int32_t arm64_;
    SystemVersion version_;
};

}  // namespace velmora
