// The calling process's handle and thread counts, for tests that look for
// leaks. GetProcessHandleCount answers 0 under Wine, so handles are counted
// from the system's handle table.
#pragma once

#include <cstdint>

// -1 when the count could not be taken.
int32_t ProcessHandleCount();
int32_t ProcessThreadCount();
