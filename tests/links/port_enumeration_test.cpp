// Present serial ports through the setup library. Wine lists no "Ports"
// device for the suite's socat cables, so the fixture registers fake ones
// (and removes them again), which Wine then lists as present.
#include <gtest/gtest.h>

#include <windows.h>

#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <string>
#include <vector>

#include "links/PortEnumeration.h"

namespace {

// Fake devices of the Ports class carry this in their instance id.
constexpr char kFakeDevice[] = "ORLFAKEPORT";

// One fake device: a port name in its device key (none when null) and a
// description (none when null).
struct FakePort {
  const char* portName;
  const char* description;
};

class FakePorts {
 public:
  FakePorts() {
    _set = SetupDiCreateDeviceInfoList(&GUID_DEVCLASS_PORTS, nullptr);
    RemoveLeftovers();
  }
  ~FakePorts() {
    for (SP_DEVINFO_DATA& d : _devices) SetupDiRemoveDevice(_set, &d);
    SetupDiDestroyDeviceInfoList(_set);
  }
  FakePorts(const FakePorts&) = delete;
  FakePorts& operator=(const FakePorts&) = delete;

  bool Add(const FakePort& p) {
    SP_DEVINFO_DATA d = {};
    d.cbSize = sizeof(d);
    if (!SetupDiCreateDeviceInfoA(_set, kFakeDevice, &GUID_DEVCLASS_PORTS, nullptr, nullptr, DICD_GENERATE_ID, &d)) {
      return false;
    }
    if (!SetupDiRegisterDeviceInfo(_set, &d, 0, nullptr, nullptr, nullptr)) return false;
    _devices.push_back(d);
    HKEY key = SetupDiCreateDevRegKeyA(_set, &d, DICS_FLAG_GLOBAL, 0, DIREG_DEV, nullptr, nullptr);
    if (key == INVALID_HANDLE_VALUE) return false;
    LONG rc = ERROR_SUCCESS;
    if (p.portName) {
      rc = RegSetValueExA(key, "PortName", 0, REG_SZ, reinterpret_cast<const BYTE*>(p.portName),
                          static_cast<DWORD>(strlen(p.portName) + 1));
    }
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return false;
    if (p.description) {
      return SetupDiSetDeviceRegistryPropertyA(_set, &d, SPDRP_DEVICEDESC, reinterpret_cast<const BYTE*>(p.description),
                                               static_cast<DWORD>(strlen(p.description) + 1)) != FALSE;
    }
    return true;
  }

 private:
  // Devices a crashed run left behind would be listed as well.
  static void RemoveLeftovers() {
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

  HDEVINFO _set;
  std::vector<SP_DEVINFO_DATA> _devices;
};

struct Listed {
  bool ok = false;
  DWORD error = 0;
  std::vector<uint32_t> ports;
  std::vector<std::string> descriptions;
};

Listed List() {
  Listed l;
  l.ports = {99};
  l.descriptions = {"stale"};
  l.ok = EnumerateSerialPorts(l.ports, l.descriptions);
  l.error = GetLastError();
  return l;
}

// The description listed for a port, or "<absent>".
std::string DescriptionOf(const Listed& l, uint32_t port) {
  const auto at = std::find(l.ports.begin(), l.ports.end(), port);
  return at == l.ports.end() ? "<absent>" : l.descriptions[static_cast<std::size_t>(at - l.ports.begin())];
}

TEST(EnumerateSerialPorts, NothingPresentWithoutDevices) {
  FakePorts none;
  const Listed l = List();
  EXPECT_TRUE(l.ok);
  EXPECT_TRUE(l.ports.empty());
  EXPECT_TRUE(l.descriptions.empty());
}

TEST(EnumerateSerialPorts, ListsComPortsAndSkipsTheRest) {
  FakePorts fakes;
  const FakePort ports[] = {
      {"com7", "USB Serial Port"}, {"COM12", nullptr},  {"COM", "just the letters"},
      {"COM7x", "letter after"},   {"LPT1", "printer"}, {nullptr, "no port name"},
      {"COM4294967296", "too large"},
  };
  for (const FakePort& p : ports) ASSERT_TRUE(fakes.Add(p)) << GetLastError();
  const Listed l = List();
  ASSERT_TRUE(l.ok) << l.error;
  ASSERT_EQ(l.ports.size(), l.descriptions.size());
  std::vector<uint32_t> sorted = l.ports;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<uint32_t>{7, 12}));
  EXPECT_EQ(DescriptionOf(l, 7), "USB Serial Port");
  EXPECT_EQ(DescriptionOf(l, 12), "");
}

TEST(EnumerateSerialPorts, FullLengthDescriptionIsTerminated) {
  FakePorts fakes;
  const std::string full(1023, 'd');  // with its NUL, the whole 1024-byte room
  ASSERT_TRUE(fakes.Add({"COM9", full.c_str()}));
  const Listed l = List();
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(DescriptionOf(l, 9), full);
}

TEST(EnumerateSerialPorts, LibraryWithoutTheFunctions) {
  std::vector<uint32_t> ports = {1};
  std::vector<std::string> descriptions = {"x"};
  EXPECT_FALSE(EnumerateSerialPortsFrom("kernel32.dll", ports, descriptions));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
  EXPECT_TRUE(ports.empty());
  EXPECT_TRUE(descriptions.empty());
}

TEST(EnumerateSerialPorts, MissingLibrary) {
  std::vector<uint32_t> ports;
  std::vector<std::string> descriptions;
  EXPECT_FALSE(EnumerateSerialPortsFrom("orl-no-such-library.dll", ports, descriptions));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST(LoadSystemLibrary, OnlyFromTheSystemFolder) {
  HMODULE m = LoadSystemLibrary("kernel32.dll");
  ASSERT_NE(m, nullptr);
  FreeLibrary(m);
  EXPECT_EQ(LoadSystemLibrary("..\\orl-no-such-library.dll"), nullptr);
}

class RegistryValues : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Orlenspire2Tests\\PortNames", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    RegCloseKey(key);
    RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Orlenspire2Tests\\PortNames");
  }
  void Set(const char* name, DWORD type, const void* data, DWORD size) {
    ASSERT_EQ(RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
  }
  HKEY key = nullptr;
};

TEST_F(RegistryValues, StringWithoutItsNul) {
  Set("PortName", REG_SZ, "COM5", 4);
  std::string text = "old";
  ASSERT_TRUE(ReadRegistryString(key, "PortName", &text));
  EXPECT_EQ(text, "COM5");
  uint32_t n = 0;
  EXPECT_TRUE(QueryPortNumber(key, &n));
  EXPECT_EQ(n, 5u);
}

TEST_F(RegistryValues, OtherTypesAndMissingValues) {
  const DWORD number = 7;
  Set("PortName", REG_DWORD, &number, sizeof number);
  std::string text;
  EXPECT_FALSE(ReadRegistryString(key, "PortName", &text));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
  EXPECT_FALSE(ReadRegistryString(key, "Missing", &text));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  uint32_t n = 0;
  EXPECT_FALSE(QueryPortNumber(key, &n));
}

}  // namespace
