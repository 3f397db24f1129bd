/*
 * Measures the calling process through the Windows API and returns the figures by value.
 * TakeProcessFigures reads CPU time first, then walks the address space, a snapshot of threads and
 * last the system's handle table. A reading that fails leaves its figure at 0 or its thread out,
 * and the others are still taken. No state is kept between calls.
 */
#include "tests/classroom/ProcessFigures.h"

#include <tlhelp32.h>

#include <memory>

namespace {
constexpr double kFileTimeUnitsPerMs = 10000.0;  // FILETIME counts 100 ns

// The system's handle table, as NtQuerySystemInformation lists it (Wine
// reports every handle of every process there; GetProcessHandleCount
// answers 0 under Wine).
constexpr ULONG kSystemHandleInformation = 16;
constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004);
constexpr ULONG kFirstTableBytes = 1u << 20;
constexpr int kTableTries = 6;

struct HandleEntry {
  USHORT processId;
  USHORT creatorBackTraceIndex;
  UCHAR objectType;
  UCHAR attributes;
  USHORT handle;
  PVOID object;
  ULONG access;
};
struct HandleTable {
  ULONG count;
  HandleEntry entries[1];
};
using QuerySystemInformation = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);

// Adds two durations, not a difference: 15,000,000 units of kernel and 5,000,000 of user time give
// 2000 ms.
double Ms(const FILETIME& a, const FILETIME& b) {
  ULARGE_INTEGER x, y;
  x.LowPart = a.dwLowDateTime;
  x.HighPart = a.dwHighDateTime;
  y.LowPart = b.dwLowDateTime;
  y.HighPart = b.dwHighDateTime;
  return static_cast<double>(x.QuadPart + y.QuadPart) / kFileTimeUnitsPerMs;
}

uint32_t CountHandles(DWORD pid) {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  auto query = reinterpret_cast<QuerySystemInformation>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQuerySystemInformation")));
  if (!query) return 0;
  ULONG bytes = kFirstTableBytes;
  // The table's size is not known beforehand, so a buffer found too short is doubled: 1 MiB at
  // first, 32 MiB on the sixth and last try.
  for (int tries = 0; tries < kTableTries; ++tries, bytes *= 2) {
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[bytes]);
    ULONG needed = 0;
    LONG status = query(kSystemHandleInformation, buffer.get(), bytes, &needed);
    // Tested before the general failure below, because this status is negative too.
    if (status == kInfoLengthMismatch) continue;
    if (status < 0) return 0;
    const auto* table = reinterpret_cast<const HandleTable*>(buffer.get());
    uint32_t mine = 0;
    for (ULONG i = 0; i < table->count; ++i) {
      if (table->entries[i].processId == static_cast<USHORT>(pid)) ++mine;
    }
    return mine;
  }
  return 0;
}
// Wine's memory counters leave PrivateUsage at 0, so the committed private
// pages are added up from the address space itself.
uint64_t CommittedPrivateBytes() {
  uint64_t total = 0;
  MEMORY_BASIC_INFORMATION region;
  const char* at = nullptr;
  while (VirtualQuery(at, &region, sizeof(region)) == sizeof(region)) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += region.RegionSize;
    const char* next = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
    // Ends the walk if the address wraps round at the top, which would otherwise loop forever.
    if (next <= at) break;
    at = next;
  }
  return total;
}
}  // namespace

ProcessFigures TakeProcessFigures() {
  ProcessFigures figures;
  FILETIME created, ended, kernel, user;
  if (GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user)) figures.cpuMs = Ms(kernel, user);

  figures.privateBytes = CommittedPrivateBytes();

  const DWORD pid = GetCurrentProcessId();
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot != INVALID_HANDLE_VALUE) {
    THREADENTRY32 entry = {};
    // Thread32First fails unless the size is set.
    entry.dwSize = sizeof(entry);
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
      // The snapshot holds the threads of the whole system.
      if (entry.th32OwnerProcessID != pid) continue;
      ++figures.threads;
      HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, entry.th32ThreadID);
      // A thread that ended since the snapshot may not open; it stays counted, so perThread can be
      // shorter than threads.
      if (!thread) continue;
      if (GetThreadTimes(thread, &created, &ended, &kernel, &user)) {
        figures.perThread.push_back({entry.th32ThreadID, Ms(kernel, user)});
      }
      CloseHandle(thread);
    }
    CloseHandle(snapshot);
  }
  // Counted once the snapshot is closed, so its handle is not included.
  figures.handles = CountHandles(pid);
  return figures;
}
