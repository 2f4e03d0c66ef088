/*
 * Answers questions about the host from uname and the C library's locales; when uname fails, the
 * machine counts as not ARM.
 */
#include "platform/posix/SystemHostFacts.h"

#include <sys/utsname.h>

#include <cstring>

#include "platform/posix/Locales.h"

namespace velmora {

std::int32_t arm64FromMachine(const char* machine) {
    // Linux says "aarch64" and macOS "arm64". The match is exact, so "armv7l" gives 0.
    return std::strcmp(machine, "aarch64") == 0 || std::strcmp(machine, "arm64") == 0 ? 1 : 0;
}

std::int32_t SystemHostFacts::arm64() const {
    struct utsname names {};
    if (::uname(&names) != 0) return 0;
    return arm64FromMachine(names.machine);
}

SystemVersion SystemHostFacts::systemVersion() const {
    return {};
}

bool SystemHostFacts::hasLocale(const std::string& name) const {
    return localeInstalled(name);
}

}  // namespace velmora
