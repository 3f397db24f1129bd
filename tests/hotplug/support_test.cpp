// The hot-plug tests' own tools: the handle and thread counters and the
// sent device notifications.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/DeviceChange.h"
#include "tests/support/ProcessCounts.h"

namespace {

DWORD WINAPI WaitForEvent(LPVOID event) { return WaitForSingleObject(static_cast<HANDLE>(event), INFINITE); }

TEST(ProcessCounts, CountOneEventAndOneThreadExactly) {
  const int32_t handles = ProcessHandleCount();
  const int32_t threads = ProcessThreadCount();
  ASSERT_GT(handles, 0);
  ASSERT_GT(threads, 0);
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(ProcessHandleCount(), handles + 1);
  HANDLE thread = CreateThread(nullptr, 0, WaitForEvent, event, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(ProcessThreadCount(), threads + 1);
  SetEvent(event);
  ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  CloseHandle(thread);
  CloseHandle(event);
  EXPECT_EQ(ProcessThreadCount(), threads);
  EXPECT_EQ(ProcessHandleCount(), handles);
}

// What the test window received.
struct Received {
  int calls = 0;
  WPARAM event = 0;
  std::vector<uint8_t> bytes;
};
Received gReceived;

LRESULT CALLBACK RecordingProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg != WM_DEVICECHANGE) return DefWindowProcA(w, msg, wp, lp);
  ++gReceived.calls;
  gReceived.event = wp;
  const auto* head = reinterpret_cast<const DEV_BROADCAST_HDR*>(lp);
  const auto* first = reinterpret_cast<const uint8_t*>(lp);
  gReceived.bytes.assign(first, first + head->dbch_size);
  return TRUE;
}

class MonitorWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSA c = {};
    c.lpfnWndProc = RecordingProc;
    c.hInstance = GetModuleHandleA(nullptr);
    c.lpszClassName = kMonitorWindowClass;
    ASSERT_NE(RegisterClassA(&c), 0);
    window = CreateWindowExA(0, kMonitorWindowClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, c.hInstance, nullptr);
    ASSERT_NE(window, nullptr);
    gReceived = {};
  }
  void TearDown() override {
    if (window) DestroyWindow(window);
    UnregisterClassA(kMonitorWindowClass, GetModuleHandleA(nullptr));
  }
  HWND window = nullptr;
};

TEST_F(MonitorWindow, FoundAndSentTheBuiltHeader) {
  EXPECT_EQ(MonitorWindows(), std::vector<HWND>{window});
  ASSERT_EQ(SendDeviceChange(DBT_DEVICEREMOVECOMPLETE, kUsbVcpDeviceName), 1);
  ASSERT_EQ(gReceived.calls, 1);
  EXPECT_EQ(gReceived.event, static_cast<WPARAM>(DBT_DEVICEREMOVECOMPLETE));
  const std::size_t fixed = offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name);
  ASSERT_EQ(gReceived.bytes.size(), fixed + std::strlen(kUsbVcpDeviceName) + 1);
  DEV_BROADCAST_DEVICEINTERFACE_A head;
  std::memcpy(&head, gReceived.bytes.data(), fixed);
  EXPECT_EQ(head.dbcc_devicetype, static_cast<DWORD>(DBT_DEVTYP_DEVICEINTERFACE));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(gReceived.bytes.data() + fixed)), kUsbVcpDeviceName);

  ASSERT_EQ(SendDeviceChange(DBT_DEVICEARRIVAL, "x", window, DBT_DEVTYP_PORT), 1);
  EXPECT_EQ(gReceived.event, static_cast<WPARAM>(DBT_DEVICEARRIVAL));
  std::memcpy(&head, gReceived.bytes.data(), fixed);
  EXPECT_EQ(head.dbcc_devicetype, static_cast<DWORD>(DBT_DEVTYP_PORT));
}

TEST_F(MonitorWindow, NoneFoundOnceDestroyed) {
  DestroyWindow(window);
  window = nullptr;
  EXPECT_TRUE(MonitorWindows().empty());
  EXPECT_EQ(SendDeviceChange(DBT_DEVICEARRIVAL, kUsbVcpDeviceName), 0);
}

}  // namespace
