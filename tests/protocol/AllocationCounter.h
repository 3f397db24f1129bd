// Counts every heap allocation of the program that links
// AllocationCounter.cpp (it replaces the global operator new).
#pragma once

#include <cstdint>

uint64_t AllocationCount();
