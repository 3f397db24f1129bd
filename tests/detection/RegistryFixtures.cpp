/*
 * Takes over one registry key for the length of a test. The constructor copies its values into
 * _saved and empties it, the test writes what it needs, and the destructor empties it again before
 * writing the copies back, so that values the test added do not stay behind. When the key could
 * not be opened, both leave the registry alone.
 */
#include "tests/detection/RegistryFixtures.h"

#include <cstring>

namespace {
constexpr DWORD kNameRoom = 16384;
constexpr DWORD kDataRoom = 65536;
}  // namespace

ScopedRegistryValues::ScopedRegistryValues(HKEY root, const wchar_t* path, DWORD options) {
  RegCreateKeyExW(root, path, 0, nullptr, options, KEY_ALL_ACCESS, nullptr, _key.Out(), nullptr);
  if (!_key) return;
  std::vector<wchar_t> name(kNameRoom);
  std::vector<BYTE> data(kDataRoom);
  // Nothing is deleted during this loop, so the index can advance. Both sizes are set anew each
  // round because the call overwrites them with the lengths it found.
  for (DWORD index = 0;; ++index) {
    DWORD nameUnits = kNameRoom, dataBytes = kDataRoom, type = 0;
    if (RegEnumValueW(_key.Get(), index, name.data(), &nameUnits, nullptr, &type, data.data(), &dataBytes) !=
        ERROR_SUCCESS) {
      break;
    }
    _saved.push_back({std::wstring(name.data(), nameUnits), type, std::vector<BYTE>(data.begin(), data.begin() + dataBytes)});
  }
  Clear();
}

ScopedRegistryValues::~ScopedRegistryValues() {
  if (!_key) return;
  Clear();
  for (const SavedValue& v : _saved) {
    RegSetValueExW(_key.Get(), v.name.c_str(), 0, v.type, v.data.data(), static_cast<DWORD>(v.data.size()));
  }
}

void ScopedRegistryValues::Clear() {
  std::vector<wchar_t> name(kNameRoom);
  for (;;) {
    DWORD nameUnits = kNameRoom;
    if (RegEnumValueW(_key.Get(), 0, name.data(), &nameUnits, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    // Each deletion moves the next value to index 0. A failed one must end the loop, or the same
    // value would come up for ever.
    if (RegDeleteValueW(_key.Get(), name.data()) != ERROR_SUCCESS) break;
  }
}

void ScopedRegistryValues::SetText(const std::wstring& name, const std::wstring& text) {
  // The size is in bytes and counts the closing zero: "COM31" takes (5 + 1) x 2 = 12.
  SetRaw(name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

void ScopedRegistryValues::SetRaw(const std::wstring& name, DWORD type, const void* data, DWORD size) {
  RegSetValueExW(_key.Get(), name.c_str(), 0, type, static_cast<const BYTE*>(data), size);
}

ScopedSerialComm::ScopedSerialComm()
    : ScopedRegistryValues(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", REG_OPTION_VOLATILE) {}

void ScopedSerialComm::ListPorts(const std::vector<uint32_t>& ports) {
  Clear();
  int n = 0;
  for (uint32_t port : ports) {
    SetText(L"\\Device\\Serial" + std::to_wstring(n++), L"COM" + std::to_wstring(port));
  }
}

ScopedPrevDetections::ScopedPrevDetections()
    : ScopedRegistryValues(HKEY_USERS, L".Default\\Software\\Vantrel Medical\\Manikins\\COMSettings",
                           REG_OPTION_NON_VOLATILE) {}

std::string ScopedPrevDetections::Read(uint32_t port) {
  char data[256] = {};
  // One byte is held back, so the zeroed array still ends in a zero when a value fills the rest.
  DWORD size = sizeof data - 1, type = 0;
  std::string name = "COM" + std::to_string(port);
  if (RegQueryValueExA(Key(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data), &size) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return "";
  }
  return std::string(data, strnlen(data, size));
}

void ScopedPrevDetections::Write(uint32_t port, const char* text) {
  std::string name = "COM" + std::to_string(port);
  RegSetValueExA(Key(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                 static_cast<DWORD>(std::strlen(text) + 1));
}
