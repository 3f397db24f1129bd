// Millisecond tick count and sleeps, the clock every timeout of the system
// is measured with.
#pragma once

#include <cstdint>

// Milliseconds since an arbitrary start; wraps like the Win32 tick count,
// so differences are taken unsigned.
uint32_t TickCount();
void SleepMs(uint32_t ms);

inline uint32_t TicksSince(uint32_t start) { return TickCount() - start; }
