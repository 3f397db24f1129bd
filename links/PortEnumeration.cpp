#include "links/PortEnumeration.h"

#include <setupapi.h>

#include <memory>
#include <new>

#include "links/PortNames.h"
#include "platform/RegKey.h"

namespace {
constexpr char kSetupLibrary[] = "SETUPAPI.DLL";
constexpr char kPortsClass[] = "Ports";
constexpr char kPortNameValue[] = "PortName";
constexpr DWORD kDescriptionRoom = 1024;
// A value can change size between the size query and the read.
constexpr int kReadAttempts = 3;

// Frees the library without changing the last error the caller reports.
struct LibraryRelease {
  void operator()(HMODULE m) const {
    const DWORD error = GetLastError();
    FreeLibrary(m);
    SetLastError(error);
  }
};
using Library = std::unique_ptr<std::remove_pointer<HMODULE>::type, LibraryRelease>;

struct SetupApi {
  decltype(&SetupDiOpenDevRegKey) openDevRegKey;
  decltype(&SetupDiClassGuidsFromNameA) classGuidsFromName;
  decltype(&SetupDiGetClassDevsA) getClassDevs;
  decltype(&SetupDiGetDeviceRegistryPropertyA) getDeviceRegistryProperty;
  decltype(&SetupDiDestroyDeviceInfoList) destroyDeviceInfoList;
  decltype(&SetupDiEnumDeviceInfo) enumDeviceInfo;
};

template <typename F>
bool Find(HMODULE m, const char* name, F* f) {
  *f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name)));
  return *f != nullptr;
}

bool FindAll(HMODULE m, SetupApi* api) {
  return Find(m, "SetupDiOpenDevRegKey", &api->openDevRegKey) &&
         Find(m, "SetupDiClassGuidsFromNameA", &api->classGuidsFromName) &&
         Find(m, "SetupDiGetClassDevsA", &api->getClassDevs) &&
         Find(m, "SetupDiGetDeviceRegistryPropertyA", &api->getDeviceRegistryProperty) &&
         Find(m, "SetupDiDestroyDeviceInfoList", &api->destroyDeviceInfoList) &&
         Find(m, "SetupDiEnumDeviceInfo", &api->enumDeviceInfo);
}

// A device information set, destroyed on every path out (a list that
// cannot grow throws past the enumeration).
class DeviceSet {
 public:
  DeviceSet(const SetupApi& api, HDEVINFO set) : _api(api), _set(set) {}
  ~DeviceSet() {
    if (Valid()) _api.destroyDeviceInfoList(_set);
  }
  DeviceSet(const DeviceSet&) = delete;
  DeviceSet& operator=(const DeviceSet&) = delete;
  bool Valid() const { return _set != INVALID_HANDLE_VALUE; }
  HDEVINFO Get() const { return _set; }

 private:
  const SetupApi& _api;
  const HDEVINFO _set;
};

// The class GUIDs of "Ports"; the size query answers FALSE with
// ERROR_INSUFFICIENT_BUFFER and the count, which is no failure.
bool PortsClassGuids(const SetupApi& api, std::unique_ptr<GUID[]>* guids, DWORD* count) {
  *count = 0;
  if (!api.classGuidsFromName(kPortsClass, nullptr, 0, count) && GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    return false;
  }
  if (*count == 0) return false;
  guids->reset(new (std::nothrow) GUID[*count]);
  if (!*guids) {
    SetLastError(ERROR_OUTOFMEMORY);
    return false;
  }
  return api.classGuidsFromName(kPortsClass, guids->get(), *count, count) != FALSE;
}

std::string Description(const SetupApi& api, HDEVINFO set, SP_DEVINFO_DATA* device) {
  // One byte beyond the room, so that a full-length text still ends in a NUL.
  char text[kDescriptionRoom + 1] = {};
  DWORD type = 0;
  DWORD size = 0;
  if (!api.getDeviceRegistryProperty(set, device, SPDRP_DEVICEDESC, &type, reinterpret_cast<BYTE*>(text),
                                     kDescriptionRoom, &size) ||
      type != REG_SZ) {
    return std::string();
  }
  text[size < kDescriptionRoom ? size : kDescriptionRoom] = '\0';
  return std::string(text);
}

void ListPresentPorts(const SetupApi& api, HDEVINFO set, std::vector<uint32_t>& ports,
                      std::vector<std::string>& descriptions) {
  SP_DEVINFO_DATA device = {};
  device.cbSize = sizeof(device);
  for (DWORD index = 0; api.enumDeviceInfo(set, index, &device); ++index) {
    const HKEY opened = api.openDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
    if (opened == INVALID_HANDLE_VALUE || opened == nullptr) continue;
    uint32_t number = 0;
    {
      RegKey key;
      *key.Out() = opened;
      if (!QueryPortNumber(key.Get(), &number)) continue;
    }
    ports.push_back(number);
    descriptions.push_back(Description(api, set, &device));
  }
}
// False with the reason as the last error unless the query found a string.
bool StringQueryOk(LONG rc, DWORD type) {
  if (rc != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(rc));
    return false;
  }
  if (type != REG_SZ) {
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  return true;
}
}  // namespace

HMODULE LoadSystemLibrary(const char* fileName) {
  char folder[MAX_PATH + 1] = {};
  const UINT length = GetSystemDirectoryA(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return nullptr;
  std::string path(folder, length);
  path += '\\';
  path += fileName;
  return LoadLibraryA(path.c_str());
}

bool ReadRegistryString(HKEY key, const char* valueName, std::string* text) {
  text->clear();
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    DWORD type = 0;
    DWORD size = 0;
    const LONG sized = RegQueryValueExA(key, valueName, nullptr, &type, nullptr, &size);
    if (!StringQueryOk(sized, type)) return false;
    std::string value(size, '\0');
    const LONG rc = RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(&value[0]), &size);
    if (rc == ERROR_MORE_DATA) continue;
    if (!StringQueryOk(rc, type)) return false;
    value.resize(size);
    // Stored with or without its NUL, and possibly with more after it.
    const std::size_t end = value.find('\0');
    if (end != std::string::npos) value.resize(end);
    *text = std::move(value);
    return true;
  }
  SetLastError(ERROR_MORE_DATA);
  return false;
}

bool QueryPortNumber(HKEY key, uint32_t* number) {
  std::string name;
  return ReadRegistryString(key, kPortNameValue, &name) && ParseComPortName(name.c_str(), number);
}

bool EnumerateSerialPortsFrom(const char* library, std::vector<uint32_t>& ports,
                              std::vector<std::string>& descriptions) {
  ports.clear();
  descriptions.clear();
  Library lib(LoadSystemLibrary(library));
  if (!lib) return false;
  SetupApi api = {};
  if (!FindAll(lib.get(), &api)) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return false;
  }
  std::unique_ptr<GUID[]> guids;
  DWORD count = 0;
  if (!PortsClassGuids(api, &guids, &count)) return false;
  const DeviceSet set(api, api.getClassDevs(&guids[0], nullptr, nullptr, DIGCF_PRESENT));
  if (!set.Valid()) return false;
  ListPresentPorts(api, set.Get(), ports, descriptions);
  return true;
}

bool EnumerateSerialPorts(std::vector<uint32_t>& ports, std::vector<std::string>& descriptions) {
  return EnumerateSerialPortsFrom(kSetupLibrary, ports, descriptions);
}
