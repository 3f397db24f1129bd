// The calling process's handle and thread counts, for tests that look for
// leaks. GetProcessHandleCount answers 0 under Wine, so handles are counted
// from the system's handle table.
#pragma once

#include <cstdint>
#include <map>
#include <string>

// -1 when the count could not be taken.
int32_t ProcessHandleCount();
int32_t ProcessThreadCount();
// The handles by the name of their object type ("Event", "File", ...);
// empty when they could not be taken.
std::map<std::string, int32_t> ProcessHandleTypes();
