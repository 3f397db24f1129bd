#pragma once
// Owners of automation values, each freeing its value on destruction:
//
//   com::BString name(L"VORM");          // SysFreeString
//   *out = name.Detach();                // hand the string to an [out] BSTR*
//   com::Variant v;                      // VariantClear
//   hr = VariantChangeType(v.Put(), &src, 0, VT_I4);
//   com::SafeArray array(SafeArrayCreateVector(VT_BSTR, 0, n));   // SafeArrayDestroy
//   com::SafeArrayData data;             // SafeArrayAccessData for a scope
//   if (SUCCEEDED(data.Access(array.Get()))) data.As<BSTR>()[0] = ...;
//
// I4() and Bool() make plain scalar VARIANTs (nothing to free) for
// arguments that are passed in, such as event arguments.
#include <ole2.h>

#include <cstddef>
#include <utility>

namespace com {

namespace detail {

// Owns one handle-like pointer and frees it with Free.
template <class T, void (*Free)(T)>
class Owned {
 public:
  Owned() noexcept = default;
  explicit Owned(T adopted) noexcept : _value(adopted) {}
  Owned(Owned&& other) noexcept : _value(other.Detach()) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) {
      Reset();
      _value = other.Detach();
    }
    return *this;
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { Reset(); }

  void Reset() noexcept {
    if (_value) Free(_value);
    _value = nullptr;
  }
  T Detach() noexcept {
    T value = _value;
    _value = nullptr;
    return value;
  }
  T* Put() noexcept {
    Reset();
    return &_value;
  }
  T Get() const noexcept { return _value; }
  explicit operator bool() const noexcept { return _value != nullptr; }

 private:
  T _value = nullptr;
};

inline void FreeString(BSTR b) { SysFreeString(b); }
inline void FreeArray(SAFEARRAY* a) { SafeArrayDestroy(a); }

}  // namespace detail

class BString : public detail::Owned<BSTR, &detail::FreeString> {
 public:
  BString() noexcept = default;
  explicit BString(const wchar_t* text) : Owned(text ? SysAllocString(text) : nullptr) {}
  BString(const wchar_t* text, UINT length) : Owned(SysAllocStringLen(text, length)) {}

  static BString Adopt(BSTR b) noexcept {
    BString result;
    *result.Put() = b;
    return result;
  }

  // A null BSTR is the empty string in automation.
  UINT Length() const noexcept { return SysStringLen(Get()); }
  const wchar_t* Text() const noexcept { return Get() ? Get() : L""; }
};

class Variant {
 public:
  Variant() noexcept { VariantInit(&_v); }
  Variant(Variant&& other) noexcept : _v(other._v) { VariantInit(&other._v); }
  Variant& operator=(Variant&& other) noexcept {
    if (this != &other) {
      Clear();
      _v = other._v;
      VariantInit(&other._v);
    }
    return *this;
  }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  ~Variant() { Clear(); }

  // Takes over a VARIANT's content; the source is left empty.
  static Variant Adopt(VARIANT& source) noexcept {
    Variant result;
    result._v = source;
    VariantInit(&source);
    return result;
  }
  static Variant FromInt(LONG value) noexcept {
    Variant result;
    result._v.vt = VT_I4;
    result._v.lVal = value;
    return result;
  }
  static Variant FromBool(bool value) noexcept {
    Variant result;
    result._v.vt = VT_BOOL;
    result._v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return result;
  }
  // Takes over the string.
  static Variant FromString(BString&& text) noexcept {
    Variant result;
    result._v.vt = VT_BSTR;
    result._v.bstrVal = text.Detach();
    return result;
  }

  // A deep copy, through one level of VT_BYREF.
  HRESULT CopyFrom(const VARIANT& source) noexcept {
    return VariantCopyInd(Put(), const_cast<VARIANT*>(&source));
  }

  void Clear() noexcept { VariantClear(&_v); }
  VARIANT* Put() noexcept {
    Clear();
    return &_v;
  }
  // The content for the caller to own (it must VariantClear it).
  VARIANT Detach() noexcept {
    VARIANT result = _v;
    VariantInit(&_v);
    return result;
  }
  const VARIANT& Get() const noexcept { return _v; }
  VARIANT& Raw() noexcept { return _v; }
  VARTYPE Type() const noexcept { return _v.vt; }

 private:
  VARIANT _v;
};

class SafeArray : public detail::Owned<SAFEARRAY*, &detail::FreeArray> {
 public:
  SafeArray() noexcept = default;
  explicit SafeArray(SAFEARRAY* adopted) noexcept : Owned(adopted) {}
};

// Direct access to a safe array's elements; the array stays locked (and so
// cannot be destroyed) until this object goes.
class SafeArrayData {
 public:
  SafeArrayData() noexcept = default;
  SafeArrayData(const SafeArrayData&) = delete;
  SafeArrayData& operator=(const SafeArrayData&) = delete;
  ~SafeArrayData() { Release(); }

  HRESULT Access(SAFEARRAY* array) noexcept {
    Release();
    if (!array) return E_INVALIDARG;
    HRESULT hr = SafeArrayAccessData(array, &_data);
    if (SUCCEEDED(hr)) _array = array;
    return hr;
  }
  void Release() noexcept {
    if (_array) SafeArrayUnaccessData(_array);
    _array = nullptr;
    _data = nullptr;
  }
  template <class T>
  T* As() const noexcept {
    return static_cast<T*>(_data);
  }

 private:
  SAFEARRAY* _array = nullptr;
  void* _data = nullptr;
};

inline VARIANT I4(LONG value) noexcept {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

inline VARIANT Bool(bool value) noexcept {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BOOL;
  v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}

}  // namespace com
