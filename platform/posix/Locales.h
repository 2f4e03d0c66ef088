#pragma once

#include <string>

namespace velmora {

// Whether this system's C library can load the named locale (for example "tr_TR.UTF-8").
bool localeInstalled(const std::string& name);

}  // namespace velmora
