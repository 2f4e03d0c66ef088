#pragma once

namespace velmora {

// libcurl's global setup, once for the process, before any of its handles; fails with a
// NetworkError when libcurl cannot start.
void initialiseCurl();

}  // namespace velmora
