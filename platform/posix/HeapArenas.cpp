#include "platform/posix/HeapArenas.h"

#include <cstdlib>  // says which C library this is

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace velmora {

void limitHeapArenas() {
#if defined(__GLIBC__)
    // Only a hint: a C library that refuses it keeps its own arenas, which costs memory, not
    // correctness.
    ::mallopt(M_ARENA_MAX, 2);
#endif
}

}  // namespace velmora
