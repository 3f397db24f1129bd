#include "tests/support/FakePorts.h"

#include <devguid.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {
// Fake devices carry this in their instance id.
constexpr char kFakeDevice[] = "ORLFAKEPORT";
}  // namespace

FakePorts::FakePorts() {
  _set = SetupDiCreateDeviceInfoList(&GUID_DEVCLASS_PORTS, nullptr);
  RemoveLeftovers();
}

FakePorts::~FakePorts() {
  for (Device& d : _devices) SetupDiRemoveDevice(_set, &d.data);
  if (_set != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(_set);
}

bool FakePorts::Add(const FakePort& p) {
  if (_set == INVALID_HANDLE_VALUE) return false;
  Device d = {};
  d.data.cbSize = sizeof(d.data);
  d.portName = p.portName ? p.portName : "";
  // Ids of our own: the generated ones repeat one still in use once an
  // earlier device was removed.
  static std::atomic<unsigned> serial{0};
  char id[MAX_PATH];
  snprintf(id, sizeof id, "ROOT\\%s\\%lu_%u", kFakeDevice, GetCurrentProcessId(), serial++);
  if (!SetupDiCreateDeviceInfoA(_set, id, &GUID_DEVCLASS_PORTS, nullptr, nullptr, 0, &d.data)) {
    return false;
  }
  if (!SetupDiRegisterDeviceInfo(_set, &d.data, 0, nullptr, nullptr, nullptr)) return false;
  _devices.push_back(d);
  HKEY key = SetupDiCreateDevRegKeyA(_set, &d.data, DICS_FLAG_GLOBAL, 0, DIREG_DEV, nullptr, nullptr);
  if (key == INVALID_HANDLE_VALUE) return false;
  LONG rc = ERROR_SUCCESS;
  if (p.portName) {
    rc = RegSetValueExA(key, "PortName", 0, REG_SZ, reinterpret_cast<const BYTE*>(p.portName),
                        static_cast<DWORD>(strlen(p.portName) + 1));
  }
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return false;
  if (p.description) {
    return SetupDiSetDeviceRegistryPropertyA(_set, &d.data, SPDRP_DEVICEDESC,
                                             reinterpret_cast<const BYTE*>(p.description),
                                             static_cast<DWORD>(strlen(p.description) + 1)) != FALSE;
  }
  return true;
}

bool FakePorts::Remove(const char* portName) {
  bool removed = false;
  for (auto it = _devices.begin(); it != _devices.end();) {
    if (it->portName == portName) {
      removed = SetupDiRemoveDevice(_set, &it->data) != FALSE || removed;
      // Dropped from the set too, or the next device added gets its id.
      SetupDiDeleteDeviceInfo(_set, &it->data);
      it = _devices.erase(it);
    } else {
      ++it;
    }
  }
  return removed;
}

void FakePorts::RemoveLeftovers() {
  HDEVINFO all = SetupDiGetClassDevsA(&GUID_DEVCLASS_PORTS, nullptr, nullptr, 0);
  if (all == INVALID_HANDLE_VALUE) return;
  SP_DEVINFO_DATA d = {};
  d.cbSize = sizeof(d);
  for (DWORD i = 0; SetupDiEnumDeviceInfo(all, i, &d); ++i) {
    char id[MAX_PATH] = {};
    if (SetupDiGetDeviceInstanceIdA(all, &d, id, sizeof id, nullptr) && strstr(id, kFakeDevice)) {
      SetupDiRemoveDevice(all, &d);
    }
  }
  SetupDiDestroyDeviceInfoList(all);
}
