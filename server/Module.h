// The server module's lock count: every live COM object and class-factory
// lock of the server, and every thread of ours that is still running.
// DllCanUnloadNow answers S_OK only when it is 0.
#pragma once

#include <cstdint>

void ModuleLock();
void ModuleUnlock();
int32_t ModuleLockCount();

// The application's registry key, set when the module is attached.
constexpr char kRegistryKeyName[] = "Vantrel Medical";
