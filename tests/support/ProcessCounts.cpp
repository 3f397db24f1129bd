/*
 * Counts the calling process's open handles and threads by walking system-wide tables and keeping
 * the entries that belong to the current process id. OwnHandles reads the handle table, and both
 * the plain count and the per-type map start from its values; threads come from a Toolhelp
 * snapshot instead. TakeProcessCounts bundles the two results, and SameCountsAs compares such a
 * bundle taken before some work with one taken after it. Failure is reported by value: -1 for a
 * count, an empty map for the types.
 */
#include "tests/support/ProcessCounts.h"

#include <windows.h>

#include <tlhelp32.h>

#include <cstddef>
#include <set>
#include <string>
#include <vector>

namespace {

// The information class and status values of NtQuerySystemInformation.
constexpr ULONG kSystemHandleInformation = 16;
constexpr LONG kStatusSuccess = 0;
// The cast makes this negative, like the signed status it is compared with.
constexpr LONG kStatusInfoLengthMismatch = static_cast<LONG>(0xC0000004L);
constexpr ULONG kFirstBufferBytes = 1u << 16;
// Twelve doublings lead from 64 KiB to this 256 MiB cap; a table that does not fit even then makes
// OwnHandles return false.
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

// The values of this process's handles; false when the table could not be read.
bool OwnHandles(std::vector<USHORT>& values) {
  // ntdll is mapped into every Win32 process, so its handle is only looked up: no reference is
  // taken and nothing has to be freed.
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  if (!ntdll) return false;
  auto query = reinterpret_cast<QueryFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQuerySystemInformation")));
  if (!query) return false;
  std::vector<BYTE> buffer(kFirstBufferBytes);
  for (;;) {
    ULONG needed = 0;
    LONG status = query(kSystemHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
    // The table belongs to the whole system and can grow between two calls, so the buffer is
    // doubled until a call succeeds rather than sized from needed.
    if (status == kStatusInfoLengthMismatch && buffer.size() < kMaxBufferBytes) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (status != kStatusSuccess) return false;
    break;
  }
  const auto* table = reinterpret_cast<const HandleTable*>(buffer.data());
  const ULONG self = GetCurrentProcessId();
  // The number of whole entries the buffer can hold limits the loop, whatever count says. With
  // 16-byte entries after a 4-byte count, 65536 bytes have room for 4095.
  const std::size_t room = (buffer.size() - offsetof(HandleTable, entries)) / sizeof(HandleEntry);
  const std::size_t listed = table->count < room ? table->count : room;
  values.clear();
  for (std::size_t i = 0; i < listed; ++i) {
    if (table->entries[i].ownerPid == self) values.push_back(table->entries[i].value);
  }
  return true;
}

// The leading part of the object type information: the type's name.
struct TypeName {
  USHORT length;  // bytes
  USHORT maximumLength;
  PWSTR buffer;
};
constexpr ULONG kObjectTypeInformation = 2;
constexpr ULONG kTypeInformationBytes = 1024;
using QueryObjectFn = LONG(WINAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);

}  // namespace

int32_t ProcessHandleCount() {
  std::vector<USHORT> values;
  return OwnHandles(values) ? static_cast<int32_t>(values.size()) : -1;
}

std::map<std::string, int32_t> ProcessHandleTypes() {
  std::map<std::string, int32_t> types;
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  auto queryObject = ntdll ? reinterpret_cast<QueryObjectFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryObject")))
                           : nullptr;
  std::vector<USHORT> values;
  if (!queryObject || !OwnHandles(values)) return types;
  // ULONG-sized units keep the structure at the buffer's start aligned.
  std::vector<ULONG> info(kTypeInformationBytes / sizeof(ULONG));
  for (USHORT value : values) {
    ULONG needed = 0;
    // A handle whose type cannot be queried, for example because it was closed since the table was
    // read, is still counted, under "?".
    std::string name = "?";
    if (queryObject(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value)), kObjectTypeInformation, info.data(),
                    kTypeInformationBytes, &needed) == kStatusSuccess) {
      const auto* type = reinterpret_cast<const TypeName*>(info.data());
      // The length is in bytes: "Event" has length 10 and gives 5 characters. Each is narrowed to
      // a char, which suits ASCII names. The text lies inside info, so it is copied before the
      // next query overwrites it.
      if (type->length > 0) name.assign(type->buffer, type->buffer + type->length / sizeof(WCHAR));
    }
    ++types[name];
  }
  return types;
}

int32_t ProcessThreadCount() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  const DWORD self = GetCurrentProcessId();
  THREADENTRY32 entry = {};
  // Thread32First fails unless the structure's size is set beforehand.
  entry.dwSize = sizeof(entry);
  int32_t count = 0;
  // A thread snapshot covers the whole system whatever process id is passed, hence the check of
  // the owner.
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == self) ++count;
  }
  CloseHandle(snapshot);
  return count;
}

// Braces evaluate left to right, so the handles are counted before the thread snapshot opens a
// handle of its own.
ProcessCounts TakeProcessCounts() { return {ProcessHandleTypes(), ProcessThreadCount()}; }

namespace {
constexpr char kEventType[] = "Event";

int32_t Of(const std::map<std::string, int32_t>& handles, const std::string& type) {
  auto it = handles.find(type);
  return it == handles.end() ? 0 : it->second;
}
}  // namespace

bool SameCountsAs(const ProcessCounts& before, const ProcessCounts& now) {
  // The union of both sides' types, so that a type which appeared or vanished in between is
  // compared too, with 0 for the missing side.
  std::set<std::string> types;
  for (const auto& t : before.handles) types.insert(t.first);
  for (const auto& t : now.handles) types.insert(t.first);
  for (const std::string& type : types) {
    const int32_t was = Of(before.handles, type), is = Of(now.handles, type);
    // With 10 events before, 10 to 14 pass while 9 and 15 fail; for another type, any difference
    // fails.
    if (type == kEventType ? (is < was || is > was + kFirstContentionEvents) : is != was) return false;
  }
  return now.threads == before.threads;
}

int32_t TotalHandles(const ProcessCounts& counts) {
  int32_t total = 0;
  for (const auto& type : counts.handles) total += type.second;
  return total;
}

std::string Describe(const ProcessCounts& counts) {
  std::string text = std::to_string(TotalHandles(counts)) + " handles (";
  // Empty before the first type only, giving for example "12 handles (Event 5, File 7), 3
  // threads".
  const char* separator = "";
  for (const auto& type : counts.handles) {
    text += separator + type.first + " " + std::to_string(type.second);
    separator = ", ";
  }
  return text + "), " + std::to_string(counts.threads) + " threads";
}

