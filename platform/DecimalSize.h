#pragma once

#include <cstdint>
#include <string>

namespace velmora {

// A size in decimal units (1 kB = 1000 B, then MB, GB, TB), with one decimal below 10 of its unit
// and none from 10 on ("1.5 GB", "312 MB"); a value that would read 1000 moves to the next unit.
// Rounded to the nearest, or down.
std::string decimalSize(std::int64_t bytes, bool roundDown = false);

}  // namespace velmora
