#pragma once

#include <cstdint>
#include <string>

namespace velmora {

struct SystemVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;
};

// What the machine says about itself.
class HostFacts {
  public:
    virtual ~HostFacts() = default;
    // The system value hw.optional.arm64: 1 on Apple silicon, 0 when the value does not exist.
    virtual std::int32_t arm64() const = 0;
    virtual SystemVersion systemVersion() const = 0;
    // Whether the C library can load the named locale. Every Mac has them all; a Linux system
    // has only those that were generated.
    virtual bool hasLocale(const std::string& name) const = 0;
};

}  // namespace velmora
