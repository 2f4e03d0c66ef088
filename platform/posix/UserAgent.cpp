/*
 * Builds the user agent text from the build's version and the names uname reports.
 */
#include "platform/posix/UserAgent.h"

#include <sys/utsname.h>

#include "velmora/Build.h"

namespace velmora {

std::string userAgent() {
    struct utsname names {};
    // If uname fails, both names become "unknown" and the text keeps its shape.
    const bool known = ::uname(&names) == 0;
    std::string text = "velmora-launcher/";
    text.append(build::version)
        .append(" (")
        .append(known ? names.sysname : "unknown")
        .append("; ")
        .append(known ? names.machine : "unknown")
        .append(")");
    return text;
}

}  // namespace velmora
