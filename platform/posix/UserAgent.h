#pragma once

#include <string>

namespace velmora {

// "velmora-launcher/<version> (<system>; <arch>)" for this build on this machine, so that an
// update server's operator can tell which launchers ask it. The system and the architecture are
// the machine's own, as uname names them, whatever host a build profile simulates.
std::string userAgent();

}  // namespace velmora
