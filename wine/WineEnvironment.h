#pragma once

#include <map>
#include <string>

#include "files/Types.h"

namespace velmora {

using EnvironmentMap = std::map<std::string, std::string>;

// The locale the game runs under.
inline constexpr const char* gameLocale = "tr_TR.UTF-8";

// The whole environment of a child: the inherited one pointed at the installation's prefix and
// runtime, with the variables that could redirect the runtime's libraries, drivers or
// diagnostics removed.
EnvironmentMap wineEnvironment(EnvironmentMap inherited, const Location& prefix,
                               const Location& runtime);

// This process's environment; for a name given twice the first value counts.
EnvironmentMap processEnvironment();

// wineEnvironment of this process's environment.
EnvironmentMap environment(const Location& prefix, const Location& runtime);

}  // namespace velmora
