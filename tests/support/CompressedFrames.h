#pragma once

#include "files/Types.h"

namespace velmora::test {

// `data` as one zstd frame, as the publisher stores a compressed copy, but quickly.
Bytes zstdFrame(const Bytes& data);

}  // namespace velmora::test
