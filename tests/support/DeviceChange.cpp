#include "tests/support/DeviceChange.h"

#include <cstddef>
#include <cstring>

namespace {
// A handler runs after the window procedure has returned, so the send is
// answered at once; the bound only keeps a hung window from hanging a test.
constexpr UINT kSendTimeoutMs = 5000;
}  // namespace

std::vector<HWND> MonitorWindows() {
  std::vector<HWND> found;
  const DWORD self = GetCurrentProcessId();
  for (HWND w = FindWindowExA(HWND_MESSAGE, nullptr, kMonitorWindowClass, nullptr); w;
       w = FindWindowExA(HWND_MESSAGE, w, kMonitorWindowClass, nullptr)) {
    DWORD owner = 0;
    GetWindowThreadProcessId(w, &owner);
    if (owner == self) found.push_back(w);
  }
  return found;
}

std::vector<uint8_t> DeviceInterfaceHeader(const std::string& name, DWORD devicetype) {
  const std::size_t fixed = offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name);
  std::vector<uint8_t> bytes(fixed + name.size() + 1, 0);
  DEV_BROADCAST_DEVICEINTERFACE_A head = {};
  head.dbcc_size = static_cast<DWORD>(bytes.size());
  head.dbcc_devicetype = devicetype;
  std::memcpy(bytes.data(), &head, fixed);
  std::memcpy(bytes.data() + fixed, name.c_str(), name.size() + 1);
  return bytes;
}

bool SendRawDeviceChange(WPARAM event, const std::vector<uint8_t>& header, HWND window) {
  // The structure is copied to the window's thread: keep it in a buffer of
  // at least the full structure's size.
  std::vector<uint8_t> buffer = header;
  if (buffer.size() < sizeof(DEV_BROADCAST_DEVICEINTERFACE_A)) buffer.resize(sizeof(DEV_BROADCAST_DEVICEINTERFACE_A));
  DWORD_PTR answer = 0;
  return SendMessageTimeoutA(window, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(buffer.data()),
                             SMTO_NORMAL, kSendTimeoutMs, &answer) != 0;
}

int SendDeviceChange(WPARAM event, const std::string& name, HWND window, DWORD devicetype) {
  const std::vector<uint8_t> header = DeviceInterfaceHeader(name, devicetype);
  std::vector<HWND> targets = window ? std::vector<HWND>{window} : MonitorWindows();
  int reached = 0;
  for (HWND w : targets) reached += SendRawDeviceChange(event, header, w) ? 1 : 0;
  return reached;
}
