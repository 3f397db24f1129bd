#pragma once
// Apartment: COM initialisation of the current thread for a scope.
//
//   com::Apartment apartment(COINIT_MULTITHREADED);   // worker thread
//   if (FAILED(apartment.Result())) return;
//
// Threads of the server that fire events or use other apartments' objects
// must be inside one.
#include <objbase.h>

namespace com {

class Apartment {
 public:
  explicit Apartment(DWORD model = COINIT_APARTMENTTHREADED) noexcept
      : _hr(CoInitializeEx(nullptr, model)) {}
  ~Apartment() {
    if (SUCCEEDED(_hr)) CoUninitialize();
  }
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;

  // S_OK or S_FALSE (already initialised in the same model) when usable.
  HRESULT Result() const noexcept { return _hr; }

 private:
  HRESULT _hr;
};

}  // namespace com
