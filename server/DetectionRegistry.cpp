#include "server/DetectionRegistry.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "server/DetectionValues.h"
#include "platform/RegKey.h"

namespace {
const char* const kFirstCacheKey = ".Default\\Software\\Vantrel Medical\\Manikins\\COMSettings";
const char* const kSecondCacheKey = "Software\\Vantrel Medical\\Manikins\\COMSettings";
const wchar_t* const kSerialCommKey = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";

// Room for one SERIALCOMM value's name and data, in UTF-16 code units. A
// value longer than that is read again with the room it asks for, up to
// kMaxSerialCommUnits.
constexpr DWORD kSerialCommUnits = 260;
constexpr DWORD kMaxSerialCommUnits = 16384;


bool CreateFullAccess(HKEY root, const char* path, RegKey& key) {
  return RegCreateKeyExA(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, key.Out(),
                         nullptr) == ERROR_SUCCESS;
}

// The cache key that GetPrevDetection reads: the first when it opens with
// full access, else the second.
bool OpenCacheForReading(RegKey& key) {
  const bool firstUsable = RegKey().Open(HKEY_USERS, kFirstCacheKey, KEY_ALL_ACCESS);
  if (firstUsable) return key.Open(HKEY_USERS, kFirstCacheKey, KEY_READ);
  return key.Open(HKEY_CURRENT_USER, kSecondCacheKey, KEY_READ);
}

bool IsText(DWORD type) { return type == REG_SZ; }
}  // namespace

int32_t StorePrevDetectionValue(const char* text, uint32_t port) {
  if (text == nullptr) return ERROR_INVALID_PARAMETER;
  std::string name = PrevDetectionValueName(port);
  RegKey key;
  if (!CreateFullAccess(HKEY_USERS, kFirstCacheKey, key) && !CreateFullAccess(HKEY_CURRENT_USER, kSecondCacheKey, key)) {
    return ERROR_ACCESS_DENIED;
  }
  DWORD size = static_cast<DWORD>(std::strlen(text) + 1);
  return RegSetValueExA(key.Get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text), size);
}

bool GetPrevDetectionValue(uint32_t port, char* buffer) {
  std::optional<std::string> text;
  RegKey key;
  if (OpenCacheForReading(key)) {
    std::string name = PrevDetectionValueName(port);
    char data[kPrevDetectionSize] = {};
    DWORD type = REG_NONE;
    DWORD size = sizeof data;
    if (RegQueryValueExA(key.Get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data), &size) ==
        ERROR_SUCCESS) {
      text = ParsePrevDetection(IsText(type), data, size);
    }
  }
  return CopyPrevDetection(text, buffer);
}

bool EnumerateSerialCommPorts(std::vector<uint32_t>& ports) {
  ports.clear();
  RegKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSerialCommKey, 0, KEY_READ, key.Out()) != ERROR_SUCCESS) return false;
  std::u16string name(kSerialCommUnits, u'\0');
  std::u16string data(kSerialCommUnits, u'\0');
  for (DWORD index = 0;; ++index) {
    DWORD nameUnits = static_cast<DWORD>(name.size());
    DWORD dataBytes = static_cast<DWORD>(data.size() * sizeof(char16_t));
    DWORD type = REG_NONE;
    LONG result = RegEnumValueW(key.Get(), index, reinterpret_cast<wchar_t*>(&name[0]), &nameUnits, nullptr, &type,
                                reinterpret_cast<BYTE*>(&data[0]), &dataBytes);
    if (result == ERROR_MORE_DATA) {
      // Too long for the usual room: take the room it needs and read it again,
      // so that what is examined is the whole value, never a torn one.
      DWORD maxName = 0, maxData = 0;
      if (RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &maxName,
                           &maxData, nullptr, nullptr) != ERROR_SUCCESS) {
        return false;
      }
      DWORD nameRoom = maxName + 1;
      DWORD dataRoom = maxData / sizeof(char16_t) + 1;
      if (nameRoom > kMaxSerialCommUnits || dataRoom > kMaxSerialCommUnits) continue;  // not a port entry
      if (nameRoom > name.size()) name.assign(nameRoom, u'\0');
      if (dataRoom > data.size()) data.assign(dataRoom, u'\0');
      nameUnits = static_cast<DWORD>(name.size());
      dataBytes = static_cast<DWORD>(data.size() * sizeof(char16_t));
      result = RegEnumValueW(key.Get(), index, reinterpret_cast<wchar_t*>(&name[0]), &nameUnits, nullptr, &type,
                             reinterpret_cast<BYTE*>(&data[0]), &dataBytes);
      if (result == ERROR_MORE_DATA) continue;  // changed meanwhile
    }
    if (result == ERROR_NO_MORE_ITEMS) return true;
    if (result != ERROR_SUCCESS) return false;
    std::u16string_view nameText = TextUpToZero(name.data(), std::min<std::size_t>(nameUnits, name.size()));
    std::u16string_view dataText =
        TextUpToZero(data.data(), std::min<std::size_t>(dataBytes / sizeof(char16_t), data.size()));
    if (std::optional<uint32_t> port = SerialCommPort(nameText, IsText(type), dataText)) ports.push_back(*port);
  }
}
