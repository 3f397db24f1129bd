/*
 * Keeps the module's lock count in one atomic shared by all threads.
 */
#include <atomic>

#include "server/Module.h"

namespace {
std::atomic<int32_t> gModuleLocks{0};
}

void ModuleLock() { ++gModuleLocks; }
void ModuleUnlock() { --gModuleLocks; }
int32_t ModuleLockCount() { return gModuleLocks.load(); }
