// The interface of the bridge library pulstromcom.dll, shared by the driver
// (which loads the library at run time and binds these names) and by our
// stand-in library (which implements them).
//
// Exports: the four psb_ functions (extern "C", cdecl) and the getter
// COrlenspireImpersonator::get under the plain name
// COrlenspireImpersonator_get (a C++ name's decoration depends on the
// compiler).
#pragma once

#include <windows.h>
#include <oaidl.h>

// The bridge object: the first fourteen methods of the manikin automation
// interface, in its order, without the COM base methods. Only these slots
// matter to the driver.
class IPulstromBridge {
 public:
  virtual HRESULT __stdcall LogStart(VARIANT_BOOL* ret) = 0;
  virtual HRESULT __stdcall LogPause(VARIANT_BOOL* ret) = 0;
  virtual HRESULT __stdcall LogStop(VARIANT_BOOL* ret) = 0;
  virtual HRESULT __stdcall Ping(VARIANT_BOOL* ret) = 0;
  virtual HRESULT __stdcall RequestVersion(VARIANT_BOOL* ret) = 0;
  virtual HRESULT __stdcall CompSamplingOn(VARIANT_BOOL* ret) = 0;
  virtual HRESULT __stdcall CompSamplingOff(VARIANT_BOOL* ret) = 0;
  virtual HRESULT __stdcall PowerOff(VARIANT_BOOL* ret) = 0;
  virtual HRESULT __stdcall PowerOn(VARIANT_BOOL* ret) = 0;
  virtual HRESULT __stdcall VentSamplesOn(VARIANT_BOOL* ret) = 0;
  virtual HRESULT __stdcall VentSamplesOff(VARIANT_BOOL* ret) = 0;
  virtual HRESULT __stdcall PollRequest(VARIANT_BOOL* ret) = 0;
  virtual HRESULT __stdcall Terminate() = 0;
  virtual HRESULT __stdcall getType(BSTR* type) = 0;

 protected:
  // Not virtual: a destructor would take a slot. Never deleted through here.
  ~IPulstromBridge() = default;
};

// The slots the driver uses, counted from 0.
enum PulstromBridgeSlot : int {
  kBridgeSlotPing = 3,
  kBridgeSlotRequestVersion = 4,
  kBridgeSlotPollRequest = 11,
  kBridgeSlotGetType = 13,
};

class COrlenspireImpersonator {
 public:
  // The bridge object that accepts manikin requests while the library runs.
  static IPulstromBridge* get();
};

extern "C" {
// Starts the library with the settings of the ini file at iniPath: 1 when
// started, anything else when not.
int __cdecl psb_init(const char* iniPath);
// Stops the library; may be called when it is not started.
void __cdecl psb_exit();
// Drops the pending events.
void __cdecl psb_flush();
// The next pending event's code, its value in value; QX_NO_EVENT when none.
long __cdecl psb_getEvent(long& value);
}

// The names and types the driver binds at run time.
constexpr const char kPulstromLibraryName[] = "pulstromcom.dll";
constexpr const wchar_t kPulstromLibraryFile[] = L"pulstromcom.dll";
constexpr const char kPsbInit[] = "psb_init";
constexpr const char kPsbExit[] = "psb_exit";
constexpr const char kPsbFlush[] = "psb_flush";
constexpr const char kPsbGetEvent[] = "psb_getEvent";
constexpr const char kBridgeGetter[] = "COrlenspireImpersonator_get";
using PsbInitFn = int(__cdecl*)(const char*);
using PsbExitFn = void(__cdecl*)();
using PsbFlushFn = void(__cdecl*)();
using PsbGetEventFn = long(__cdecl*)(long&);
using BridgeGetterFn = IPulstromBridge* (*)();
