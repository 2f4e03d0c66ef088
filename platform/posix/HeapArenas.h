#pragma once

namespace velmora {

// Holds the C library's heap to two arenas. Otherwise each new thread that allocates may get an
// arena of its own, up to eight a core; the downloads' and checks' threads then leave tens of MiB
// resident between them, while none of them allocates in its hot loop. Called first in main,
// before any thread starts; does nothing where the C library keeps no such arenas.
void limitHeapArenas();

}  // namespace velmora
