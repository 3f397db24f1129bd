#include "links/UsbLibrary.h"

#include <windows.h>

#include "core/TestClassDlg.h"
#include "platform/Module.h"

namespace {

constexpr DWORD kPathRoom = 32768;

uint32_t ThreadLastError() { return GetLastError(); }

std::wstring ModuleFolder(HMODULE module) {
  std::wstring path(kPathRoom, L'\0');
  const DWORD n = GetModuleFileNameW(module, &path[0], kPathRoom);
  if (n == 0 || n >= kPathRoom) return std::wstring();
  path.resize(n);
  const std::size_t cut = path.find_last_of(L"\\/");
  return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut);
}

template <typename F>
bool Bind(HMODULE module, const char* name, F* slot) {
  *slot = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  if (*slot != nullptr) return true;
  gDebugDlg.TraceF("USB access library: export %s is missing; no USB manikins\n", name);
  return false;
}

bool BindAll(HMODULE m, KriUsbApi* a) {
  return Bind(m, "USBGetDeviceList", &a->USBGetDeviceList) && Bind(m, "USBOpenDevice", &a->USBOpenDevice) &&
         Bind(m, "USBReleaseDeviceList", &a->USBReleaseDeviceList) &&
         Bind(m, "USBGetErrorText", &a->USBGetErrorText) && Bind(m, "USBGetDeviceDesc", &a->USBGetDeviceDesc) &&
         Bind(m, "USBGetStringDesc", &a->USBGetStringDesc) && Bind(m, "USBResetDevice", &a->USBResetDevice) &&
         Bind(m, "USBCloseDevice", &a->USBCloseDevice) && Bind(m, "USBGetConfiguration", &a->USBGetConfiguration) &&
         Bind(m, "USBSetConfiguration", &a->USBSetConfiguration) &&
         Bind(m, "USBGetConfigDesc", &a->USBGetConfigDesc) &&
         Bind(m, "USBGetInterfaceDesc", &a->USBGetInterfaceDesc) &&
         Bind(m, "USBGetEndpointDesc", &a->USBGetEndpointDesc) && Bind(m, "USBOpenPipe", &a->USBOpenPipe) &&
         Bind(m, "USBClosePipe", &a->USBClosePipe) && Bind(m, "USBReadPipe", &a->USBReadPipe) &&
         Bind(m, "USBWritePipe", &a->USBWritePipe) &&
         Bind(m, "USBClassOrVendorRequest", &a->USBClassOrVendorRequest) &&
         Bind(m, "USBLockDevice", &a->USBLockDevice);
}

}  // namespace

UsbLibrary::~UsbLibrary() {
  if (_module != nullptr) FreeLibrary(static_cast<HMODULE>(_module));
}

const KriUsbApi* UsbLibrary::Shared() {
  // Loaded once and kept for the module's life: handles from it may live
  // in manikins until the module unloads.
  static UsbLibrary* library = [] {
    auto* lib = new UsbLibrary;
    lib->Load(ModuleFolder(ThisModule()), true);
    return lib;
  }();
  return library->Api();
}

bool UsbLibrary::Load(const std::wstring& folder, bool searchDefaultDirs) {
  if (_module != nullptr) return true;
  HMODULE module = nullptr;
  if (!folder.empty()) {
    const std::wstring path = folder + L"\\" + kFileName;
    module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  }
  if (module == nullptr && searchDefaultDirs)
    module = LoadLibraryExW(kFileName, nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (module == nullptr) {
    gDebugDlg.TraceF("USB access library KRIUSB.dll not found (error %lu); no USB manikins\n", GetLastError());
    return false;
  }
  KriUsbApi api;
  if (!BindAll(module, &api)) {
    FreeLibrary(module);
    return false;
  }
  api.threadLastError = ThreadLastError;
  _api = api;
  _module = module;
  return true;
}

std::wstring UsbLibrary::Path() const {
  if (_module == nullptr) return std::wstring();
  std::wstring path(kPathRoom, L'\0');
  const DWORD n = GetModuleFileNameW(static_cast<HMODULE>(_module), &path[0], kPathRoom);
  path.resize(n < kPathRoom ? n : 0);
  return path;
}
