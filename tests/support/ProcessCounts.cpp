#include "tests/support/ProcessCounts.h"

#include <windows.h>

#include <tlhelp32.h>

#include <cstddef>
#include <vector>

namespace {

// The information class and status values of NtQuerySystemInformation.
constexpr ULONG kSystemHandleInformation = 16;
constexpr LONG kStatusSuccess = 0;
constexpr LONG kStatusInfoLengthMismatch = static_cast<LONG>(0xC0000004L);
constexpr ULONG kFirstBufferBytes = 1u << 16;
constexpr ULONG kMaxBufferBytes = 1u << 28;

// One entry of the system's handle table (32-bit layout).
struct HandleEntry {
  ULONG ownerPid;
  BYTE objectType;
  BYTE flags;
  USHORT value;
  PVOID object;
  ULONG access;
};
struct HandleTable {
  ULONG count;
  HandleEntry entries[1];
};

using QueryFn = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);

}  // namespace

int32_t ProcessHandleCount() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  if (!ntdll) return -1;
  auto query = reinterpret_cast<QueryFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQuerySystemInformation")));
  if (!query) return -1;
  std::vector<BYTE> buffer(kFirstBufferBytes);
  for (;;) {
    ULONG needed = 0;
    LONG status = query(kSystemHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
    if (status == kStatusInfoLengthMismatch && buffer.size() < kMaxBufferBytes) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (status != kStatusSuccess) return -1;
    break;
  }
  const auto* table = reinterpret_cast<const HandleTable*>(buffer.data());
  const ULONG self = GetCurrentProcessId();
  const std::size_t room = (buffer.size() - offsetof(HandleTable, entries)) / sizeof(HandleEntry);
  const std::size_t listed = table->count < room ? table->count : room;
  int32_t count = 0;
  for (std::size_t i = 0; i < listed; ++i) {
    if (table->entries[i].ownerPid == self) ++count;
  }
  return count;
}

int32_t ProcessThreadCount() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  const DWORD self = GetCurrentProcessId();
  THREADENTRY32 entry = {};
  entry.dwSize = sizeof(entry);
  int32_t count = 0;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == self) ++count;
  }
  CloseHandle(snapshot);
  return count;
}
