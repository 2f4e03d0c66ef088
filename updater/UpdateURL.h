#pragma once

#include <string>

namespace velmora {

// `origin` plus a relative name, as libcurl itself normalises it, so that the result is the very
// text libcurl reports back as the effective URL. Refuses anything but a plain HTTPS origin
// without credentials whose path ends in a slash, and a name that leaves it.
std::string updateURL(const std::string& origin, const std::string& name);

}  // namespace velmora
