// Helpers for tests that act as COM clients: apartment set-up, the type
// library registered from the test program, variants and Invoke calls.
#pragma once

#include <string>
#include <vector>

#include "server/TypeLibrary.h"

// Enters a single-threaded apartment for the test's duration.
class ScopedApartment {
 public:
  ScopedApartment();
  ~ScopedApartment();
  ScopedApartment(const ScopedApartment&) = delete;
  ScopedApartment& operator=(const ScopedApartment&) = delete;
  bool Ok() const { return _ok; }

 private:
  bool _ok;
};

// Registers the type library embedded in the test program, as the DLL's
// registration does, so that record descriptions resolve.
HRESULT RegisterOwnTypeLibrary();

// What a client knows of the library from its source: the record's GUID,
// the library's GUID and version.
struct PublishedIds {
  GUID library;
  unsigned short major, minor;
  GUID record;
  bool found;
};
PublishedIds ReadPublishedIds();

VARIANT I4(int value);
VARIANT Bool(VARIANT_BOOL value);
VARIANT Ui1(unsigned char value);
VARIANT Text(const wchar_t* text);  // the variant owns a new BSTR
VARIANT ByRef(VARIANT* target);     // VT_BYREF|VT_VARIANT, as scripts pass
VARIANT ByRefI4(int* target);

// IDispatch::Invoke as a late-bound client calls a method: args in the
// method's order (reversed here), no named arguments. A failure of the
// method itself comes back as DISP_E_EXCEPTION with its HRESULT in *scode.
HRESULT InvokeMethod(IDispatch* object, DISPID id, std::vector<VARIANT> args, VARIANT* result,
                     UINT* argErr = nullptr, HRESULT* scode = nullptr);

std::string Narrow(BSTR text);
// A variant's value as text (booleans as True/False); markers for nothing.
std::string AsText(const VARIANT& v);
