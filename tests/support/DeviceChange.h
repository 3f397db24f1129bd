// Device notifications sent by hand: Wine sends no WM_DEVICECHANGE of its
// own, and a broadcast never reaches a message-only window, so a test sends
// the notification to the server's monitor windows itself.
#pragma once

#include <windows.h>

#include <dbt.h>

#include <cstdint>
#include <string>
#include <vector>

// The class of the server's hot-plug monitor windows.
constexpr char kMonitorWindowClass[] = "DUMMY_CLASS";

// Device names of the recognised adapters, as the system spells them.
constexpr char kUsbVcpDeviceName[] = "\\\\?\\USB#VID_0483&PID_5740#00000001#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";

// The monitor windows under the message-only parent that belong to this
// process (parallel tests of other processes share the desktop).
std::vector<HWND> MonitorWindows();

// Sends WM_DEVICECHANGE with event (DBT_DEVICEARRIVAL, ...) and a device
// interface header of type devicetype naming name, to window, or to every
// window of MonitorWindows() when window is null. Answers how many windows
// took it within the time-out.
int SendDeviceChange(WPARAM event, const std::string& name, HWND window = nullptr,
                     DWORD devicetype = DBT_DEVTYP_DEVICEINTERFACE);

// Sends WM_DEVICECHANGE with these raw bytes as its header, to window.
// True when the window took it within the time-out.
bool SendRawDeviceChange(WPARAM event, const std::vector<uint8_t>& header, HWND window);

// The bytes of a DEV_BROADCAST_DEVICEINTERFACE_A naming name, its size
// field counting the name and its NUL.
std::vector<uint8_t> DeviceInterfaceHeader(const std::string& name, DWORD devicetype = DBT_DEVTYP_DEVICEINTERFACE);
