// Counts heap allocations made anywhere in the process (the host, the loaded
// plug-ins and zlib included) where the C library lets a program stand in for
// malloc; elsewhere the count stays unavailable.
#pragma once

#include <cstdint>

namespace bench {

// True when allocations are being counted on this platform.
bool AllocationCountingAvailable();

// Allocations (malloc, calloc, realloc, and the aligned forms) since the start.
uint64_t AllocationCount();

}  // namespace bench
