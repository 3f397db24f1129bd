// The USB access library, loaded at run time: by full path from the folder
// of the module that holds our code, else from the application and system
// folders, never from the current directory. A missing library or export
// means no USB manikins; nothing else changes.
#pragma once

#include <string>

#include "links/KriUsb.h"

class UsbLibrary {
 public:
  static constexpr const wchar_t* kFileName = L"KRIUSB.dll";

  UsbLibrary() = default;
  ~UsbLibrary();
  UsbLibrary(const UsbLibrary&) = delete;
  UsbLibrary& operator=(const UsbLibrary&) = delete;

  // The module's library, loaded at the first call (from our module's
  // folder, else the default folders); null when it is missing.
  static const KriUsbApi* Shared();

  // Loads kFileName from folder (a full path); when that fails and
  // searchDefaultDirs is set, from the application and system folders.
  // Writes one trace line when the library or an export is missing.
  bool Load(const std::wstring& folder, bool searchDefaultDirs);
  // The entry points once loaded, else null.
  const KriUsbApi* Api() const { return _module != nullptr ? &_api : nullptr; }
  // The full path of the loaded library (empty when none).
  std::wstring Path() const;

 private:
  void* _module = nullptr;  // HMODULE
  KriUsbApi _api;
};
