/*
 * Helps tests call COM objects through IDispatch: it sets up the apartment, registers the type
 * library, builds VARIANT arguments, invokes methods and turns results into text. The builders
 * hand over values that InvokeMethod frees after the call, except those passed by reference.
 * ReadPublishedIds takes the GUIDs and version from the IDL source, so tests can compare against
 * them.
 */
#include "tests/vantrel/ComTestSupport.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

// S_FALSE, for a thread already initialised, counts as success and needs its own CoUninitialize; a
// failure must not be balanced by one.
ScopedApartment::ScopedApartment() : _ok(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}

ScopedApartment::~ScopedApartment() {
  if (_ok) CoUninitialize();
}

// Registers the library embedded in the running executable. Releasing the pointer does not undo
// the registration.
HRESULT RegisterOwnTypeLibrary() {
  wchar_t path[MAX_PATH] = {};
  if (!GetModuleFileNameW(nullptr, path, MAX_PATH)) return HRESULT_FROM_WIN32(GetLastError());
  ITypeLib* library = nullptr;
  const HRESULT hr = LoadTypeLibEx(path, REGKIND_REGISTER, &library);
  if (library) library->Release();
  return hr;
}

namespace {
bool ParseGuid(const std::string& text, GUID* guid) {
  // CLSIDFromString wants braces, which the IDL omits.
  std::wstring wide = L"{" + std::wstring(text.begin(), text.end()) + L"}";
  return SUCCEEDED(CLSIDFromString(wide.c_str(), guid));
}
}  // namespace

// Without the variable, the file or a match, found stays false, so callers must check it first.
PublishedIds ReadPublishedIds() {
  PublishedIds ids{};
  const char* source = std::getenv("ORL_SOURCE_DIR");
  if (!source) return ids;
  std::ifstream file(std::string(source) + "/resources/Orlenspire2.idl");
  std::stringstream text;
  text << file.rdbuf();
  const std::string idl = text.str();
  std::smatch record, library;
  // The part [^\]]*\] stays within one attribute block, so the uuid is the one belonging to this
  // struct.
  const std::regex recordPattern(R"(uuid\(([0-9A-Fa-f-]{36})\)[^\]]*\]\s*struct\s+ManikinData\b)");
  const std::regex libraryPattern(
      R"(uuid\(([0-9A-Fa-f-]{36})\),\s*version\((\d+)\.(\d+)\)[^\]]*\]\s*library\s+ORLENSPIRE2Lib)");
  if (!std::regex_search(idl, record, recordPattern) || !std::regex_search(idl, library, libraryPattern))
    return ids;
  ids.major = static_cast<unsigned short>(std::stoi(library[2].str()));
  ids.minor = static_cast<unsigned short>(std::stoi(library[3].str()));
  ids.found = ParseGuid(record[1].str(), &ids.record) && ParseGuid(library[1].str(), &ids.library);
  return ids;
}

namespace {
VARIANT Typed(VARTYPE type) {
  VARIANT v;
  VariantInit(&v);
  v.vt = type;
  return v;
}
}  // namespace

VARIANT I4(int value) {
  VARIANT v = Typed(VT_I4);
  v.lVal = value;
  return v;
}

VARIANT Bool(VARIANT_BOOL value) {
  VARIANT v = Typed(VT_BOOL);
  v.boolVal = value;
  return v;
}

VARIANT Ui1(unsigned char value) {
  VARIANT v = Typed(VT_UI1);
  v.bVal = value;
  return v;
}

VARIANT Text(const wchar_t* text) {
  VARIANT v = Typed(VT_BSTR);
  v.bstrVal = SysAllocString(text);
  return v;
}

// Borrows the target, which must outlive the call and stays the caller's to clear.
VARIANT ByRef(VARIANT* target) {
  VARIANT v = Typed(VT_BYREF | VT_VARIANT);
  v.pvarVal = target;
  return v;
}

VARIANT ByRefI4(int* target) {
  VARIANT v = Typed(VT_BYREF | VT_I4);
  v.plVal = reinterpret_cast<LONG*>(target);
  return v;
}

HRESULT InvokeMethod(IDispatch* object, DISPID id, std::vector<VARIANT> args, VARIANT* result,
                     UINT* argErr, HRESULT* scode) {
  // DISPPARAMS holds arguments last first: a, b, c are passed as c, b, a. An index in argErr
  // counts in that order, so 0 means the last argument.
  std::reverse(args.begin(), args.end());
  DISPPARAMS params{args.empty() ? nullptr : args.data(), nullptr, static_cast<UINT>(args.size()), 0};
  EXCEPINFO exception{};
  UINT errorArg = 0;
  const HRESULT hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params,
                                    result, &exception, argErr ? argErr : &errorArg);
  if (scode) *scode = exception.scode;
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrHelpFile);
  for (VARIANT& arg : args) {
    // Frees strings made by Text, so a by-value argument must not be used again after the call.
    if (!(arg.vt & VT_BYREF)) VariantClear(&arg);
  }
  return hr;
}

std::string Narrow(BSTR text) {
  if (!text) return std::string();
  const UINT length = SysStringLen(text);
  // The explicit length keeps embedded nulls and leaves the terminator out of the size.
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                       nullptr, nullptr);
  std::string result(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0)
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), &result[0], size, nullptr, nullptr);
  return result;
}

// Empty, null string and unconvertible values get markers, so they differ from an empty text.
// VARIANT_ALPHABOOL gives True or False instead of -1 or 0.
std::string AsText(const VARIANT& v) {
  if (v.vt == VT_EMPTY) return "<empty>";
  if (v.vt == VT_BSTR && !v.bstrVal) return "<null>";
  VARIANT text;
  VariantInit(&text);
  if (FAILED(VariantChangeType(&text, const_cast<VARIANT*>(&v), VARIANT_ALPHABOOL, VT_BSTR))) return "<?>";
  std::string result = Narrow(text.bstrVal);
  VariantClear(&text);
  return result;
}
