// Present serial ports through the setup library. Wine lists no "Ports"
// device for the suite's socat cables, so the fixture registers fake ones
// (and removes them again), which Wine then lists as present.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "links/PortEnumeration.h"
#include "tests/support/FakePorts.h"

namespace {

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

TEST(EnumerateSerialPorts, RemovedDeviceIsNoLongerListed) {
  FakePorts fakes;
  ASSERT_TRUE(fakes.Add({"COM7", nullptr}));
  ASSERT_TRUE(fakes.Add({"COM8", nullptr}));
  ASSERT_TRUE(fakes.Remove("COM7"));
  EXPECT_FALSE(fakes.Remove("COM7"));
  EXPECT_FALSE(fakes.Remove("COM9"));
  const Listed l = List();
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l.ports, (std::vector<uint32_t>{8}));
  ASSERT_TRUE(fakes.Add({"COM7", nullptr})) << GetLastError();
  std::vector<uint32_t> sorted = List().ports;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<uint32_t>{7, 8}));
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
