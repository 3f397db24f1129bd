// The factory's USB hot-plug monitor: a thread with a message-only window
// that hears the system's device notifications. An unplugged adapter stops
// the serial manikins whose port vanished; a recognised adapter plugged in
// brings back the lost manikins a keep-open detection left open.
//
// The window procedure only decides and posts: the handlers do seconds of
// device I/O, which must not hold up the system's broadcast, so they run
// right after on the monitor thread when the posted message comes.
#include <windows.h>

#include <dbt.h>

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "core/DetectContinue.h"
#include "core/Manikin.h"
#include "core/Params.h"
#include "core/TestClassDlg.h"
#include "links/PortEnumeration.h"
#include "platform/com/Module.h"
#include "server/DeviceNotification.h"
#include "server/ManikinFactory.h"
#include "server/VantrelManikin.h"

static_assert(offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_size) == hotplug::kSizeOffset, "header layout");
static_assert(offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_devicetype) == hotplug::kDeviceTypeOffset,
              "header layout");
static_assert(offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_classguid) == hotplug::kClassGuidOffset,
              "header layout");
static_assert(offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name) == hotplug::kNameOffset, "header layout");
static_assert(sizeof(DEV_BROADCAST_HDR) == hotplug::kBroadcastHeaderSize, "header layout");
static_assert(DBT_DEVICEARRIVAL == hotplug::kDeviceArrival, "event code");
static_assert(DBT_DEVICEREMOVECOMPLETE == hotplug::kDeviceRemoveComplete, "event code");
static_assert(DBT_DEVTYP_DEVICEINTERFACE == hotplug::kDevTypeDeviceInterface, "device type");

namespace {

constexpr char kClassName[] = "DUMMY_CLASS";
constexpr char kWindowName[] = "DevNotifWnd";
// The setup class "Ports" (GUID_DEVCLASS_PORTS).
constexpr GUID kPortsClassGuid = {0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
// The filter's size: the fixed header with a name of one character.
constexpr DWORD kFilterSize = sizeof(DEV_BROADCAST_DEVICEINTERFACE_A);
static_assert(kFilterSize == 32, "filter size");

// Posted by the window procedure; wParam is the hotplug::Action to run.
constexpr UINT kRunHandlerMessage = WM_APP + 1;

// The window's data: its factory, then its notification registration.
constexpr int kFactorySlot = 0;
constexpr int kNotifySlot = static_cast<int>(sizeof(LONG_PTR));
constexpr int kWindowExtraBytes = 2 * static_cast<int>(sizeof(LONG_PTR));

// Device-change events whose lParam is a notification header.
constexpr WPARAM kFirstHeaderEvent = DBT_DEVICEARRIVAL;
constexpr WPARAM kLastHeaderEvent = DBT_DEVICETYPESPECIFIC;

struct CreationParam {
  CManikinFactory* factory;
  GUID portsClass;
};

LRESULT CALLBACK DeviceNotifyWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// One registration of the class serves every monitor of the process. It is
// made under this module and undone when the last monitor ends: a class
// outlives the module that registered it, and its procedure with it.
std::mutex gClassLock;
int gClassUsers = 0;

class MonitorClass {
 public:
  MonitorClass() {
    std::lock_guard<std::mutex> hold(gClassLock);
    if (gClassUsers == 0 && !Register()) return;
    ++gClassUsers;
    _held = true;
  }
  ~MonitorClass() {
    if (!_held) return;
    std::lock_guard<std::mutex> hold(gClassLock);
    if (--gClassUsers == 0) UnregisterClassA(kClassName, com::Module::Instance().Handle());
  }
  MonitorClass(const MonitorClass&) = delete;
  MonitorClass& operator=(const MonitorClass&) = delete;
  bool Held() const { return _held; }

 private:
  static bool Register() {
    WNDCLASSEXA c = {};
    c.cbSize = sizeof(c);
    c.style = CS_HREDRAW | CS_VREDRAW;
    c.lpfnWndProc = DeviceNotifyWndProc;
    c.cbWndExtra = kWindowExtraBytes;
    c.hInstance = com::Module::Instance().Handle();
    c.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    c.lpszClassName = kClassName;
    if (RegisterClassExA(&c)) return true;
    if (GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
    // Registered under this module with no monitor of ours alive: not ours
    // to trust (its procedure may be another's); made again.
    return UnregisterClassA(kClassName, c.hInstance) && RegisterClassExA(&c);
  }
  bool _held = false;
};

// Destroying the window undoes its notification registration.
class MonitorWindow {
 public:
  explicit MonitorWindow(HWND window) : _window(window) {}
  ~MonitorWindow() {
    if (_window) DestroyWindow(_window);
  }
  MonitorWindow(const MonitorWindow&) = delete;
  MonitorWindow& operator=(const MonitorWindow&) = delete;
  explicit operator bool() const { return _window != nullptr; }

 private:
  HWND _window;
};

CManikinFactory* FactoryOf(HWND window) {
  return reinterpret_cast<CManikinFactory*>(GetWindowLongPtrA(window, kFactorySlot));
}

LRESULT OnCreate(HWND window, const CREATESTRUCTA* create) {
  const auto* param = static_cast<const CreationParam*>(create->lpCreateParams);
  SetWindowLongPtrA(window, kFactorySlot, reinterpret_cast<LONG_PTR>(param->factory));
  DEV_BROADCAST_DEVICEINTERFACE_A filter = {};
  filter.dbcc_size = kFilterSize;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = param->portsClass;
  HDEVNOTIFY registration = RegisterDeviceNotificationA(
      window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE | DEVICE_NOTIFY_ALL_INTERFACE_CLASSES);
  if (!registration) {
    gDebugDlg.Trace("Could not register for devicenotifications!");
    return -1;
  }
  SetWindowLongPtrA(window, kNotifySlot, reinterpret_cast<LONG_PTR>(registration));
  return 0;
}

void OnDestroy(HWND window) {
  auto registration = reinterpret_cast<HDEVNOTIFY>(GetWindowLongPtrA(window, kNotifySlot));
  if (registration) UnregisterDeviceNotification(registration);
  SetWindowLongPtrA(window, kNotifySlot, 0);
}

void RunHandler(CManikinFactory* factory, hotplug::Action action) {
  if (!factory) return;
  if (action == hotplug::Action::Disconnect) factory->usb_disconnect_handler();
  if (action == hotplug::Action::Reconnect) factory->usb_reconnect_handler();
}

void OnDeviceChange(HWND window, WPARAM event, LPARAM lParam) {
  if (event < kFirstHeaderEvent || event > kLastHeaderEvent || lParam == 0) return;
  const auto* bytes = reinterpret_cast<const uint8_t*>(lParam);
  std::string name;
  const hotplug::Action action =
      hotplug::Classify(static_cast<uint32_t>(event), bytes, hotplug::HeaderSize(bytes), &name);
  if (action == hotplug::Action::None) return;
  gDebugDlg.TraceF(action == hotplug::Action::Reconnect ? "new device connected: %s\n" : "device disconnected: %s\n",
                   name.c_str());
  if (!PostMessageA(window, kRunHandlerMessage, static_cast<WPARAM>(action), 0)) {
    RunHandler(FactoryOf(window), action);  // the queue is full: run it now rather than lose it
  }
}

LRESULT CALLBACK DeviceNotifyWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCCREATE:
      return TRUE;
    case WM_CREATE:
      return OnCreate(window, reinterpret_cast<const CREATESTRUCTA*>(lParam));
    case WM_DESTROY:
      OnDestroy(window);
      return 0;
    case WM_DEVICECHANGE:
      OnDeviceChange(window, wParam, lParam);
      return TRUE;
    case kRunHandlerMessage:
      RunHandler(FactoryOf(window), static_cast<hotplug::Action>(wParam));
      return 0;
    default:
      return 0;
  }
}

// The lock every manikin object holds for a call, when objects were handed
// out: the link is not stopped or rebound under a client's call.
std::unique_lock<std::recursive_mutex> HoldLink(DetectedManikin& entry) {
  return entry.link ? entry.link->Hold() : std::unique_lock<std::recursive_mutex>();
}

}  // namespace

uint32_t usb_connection_monitoring_thread(CManikinFactory* factory) { return factory->MonitorLoop(); }

uint32_t CManikinFactory::MonitorLoop() {
  gDebugDlg.Trace("usb_connection_monitoring_thread has started.\n");
  MSG msg;
  PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the queue exists from here on
  _monitorThreadId = GetCurrentThreadId();
  {
    MonitorClass monitorClass;
    CreationParam param{this, kPortsClassGuid};
    MonitorWindow window(monitorClass.Held() ? CreateWindowExA(0, kClassName, kWindowName, WS_MINIMIZE, 0, 0,
                                                               CW_USEDEFAULT, 0, HWND_MESSAGE, nullptr,
                                                               com::Module::Instance().Handle(), &param)
                                             : nullptr);
    if (!window) {
      gDebugDlg.Trace("Could not create message window!");
    } else if (!_monitorQuit) {
      gDebugDlg.Trace("waiting for new devices..\n");
      while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
      }
    }
  }  // the window and its registration go first, then the class
  gDebugDlg.Trace("usb_connection_monitoring_thread has ended.\n");
  return 0;
}

void CManikinFactory::usb_disconnect_handler() {
  gDebugDlg.Trace("usb_disconnect_handler has started.\n");
  std::vector<uint32_t> present;
  std::vector<std::string> descriptions;
  const bool listed = _listPresentPorts ? _listPresentPorts(present, descriptions)
                                        : EnumerateSerialPorts(present, descriptions);
  if (!listed) {
    // An empty list would stop every serial manikin.
    gDebugDlg.TraceF("usb_disconnect_handler: the ports could not be listed (error %lu); none is stopped.\n",
                     GetLastError());
  } else {
    std::lock_guard<std::mutex> hold(_listLock);
    for (const std::unique_ptr<DetectedManikin>& entry : _detected) {
      Params* params = entry->connection.get();
      // One unplug brings several removals: a lost one is stopped already.
      if (!params || params->_port == 0 || params->_lost) continue;
      if (std::find(present.begin(), present.end(), params->_port) != present.end()) continue;
      gDebugDlg.TraceF("COM%u was lost\n", params->_port);
      std::unique_lock<std::recursive_mutex> call = HoldLink(*entry);
      params->_lost = true;
      params->Terminate();
    }
  }
  gDebugDlg.Trace("usb_disconnect_handler has ended.\n");
}

void CManikinFactory::usb_reconnect_handler() {
  gDebugDlg.Trace("usb_reconnect_handler has started.\n");
  {
    std::lock_guard<std::mutex> hold(_listLock);
    for (const std::unique_ptr<DetectedManikin>& entry : _detected) {
      Params* params = entry->connection.get();
      if (!entry->manikin || !params || !params->_lost) continue;
      std::unique_lock<std::recursive_mutex> call = HoldLink(*entry);
      // Set for the models' start-up waits; the value found is put back, so
      // a detection running meanwhile is not cancelled.
      const bool found = gDetectContinue.exchange(true);
      const bool back = entry->manikin->Reconnect();
      gDetectContinue = found;
      if (!back) {
        // The device often arrives before its port exists: the port's own
        // arrival, or a later one, tries again.
        gDebugDlg.TraceF("COM%u could not be reconnected\n", params->_port);
        params->Terminate();
        params->_lost = true;
      } else {
        gDebugDlg.TraceF("COM%u was reconnected\n", params->_port);
      }
    }
  }
  gDebugDlg.Trace("usb_reconnect_handler has ended.\n");
}
