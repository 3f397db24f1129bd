// What a load run watches of its own process: CPU, threads, handles and
// private memory, and the CPU of each thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

struct ThreadCpu {
  DWORD id;
  double cpuMs;  // kernel + user time so far
};

struct ProcessFigures {
  double cpuMs = 0;  // kernel + user time of the whole process so far
  uint32_t threads = 0;
  uint32_t handles = 0;  // 0 where the system does not tell
  uint64_t privateBytes = 0;
  std::vector<ThreadCpu> perThread;
};

// Takes the figures of the calling process now.
ProcessFigures TakeProcessFigures();
