#pragma once

#include <stdio.h>

// Checks that the game was started as the launcher must start it under the installation's Wine:
// its command line and working folder, and the environment the launcher prepares, as far as a
// Windows program sees it. Writes one line per unmet need to `out`; answers how many there were.
int reportUnmetExpectations(FILE* out);
