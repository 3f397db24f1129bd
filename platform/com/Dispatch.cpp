#include "platform/com/Dispatch.h"

#include <cstring>

#include "platform/com/ComPtr.h"
#include "platform/com/Module.h"

namespace com {
namespace {

// Bytes a by-ref slot of this type points at; 0 for types not stored
// through a plain pointer (records, decimals, nested variants).
std::size_t ValueSize(VARTYPE vt) {
  if (vt & VT_ARRAY) return sizeof(SAFEARRAY*);
  switch (vt) {
    case VT_I1:
    case VT_UI1:
      return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
      return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
      return 8;
    case VT_BSTR:
      return sizeof(BSTR);
    case VT_DISPATCH:
    case VT_UNKNOWN:
      return sizeof(IUnknown*);
    default:
      return 0;
  }
}

// The value storage of a VARIANT, where by-ref slots point at their type.
void* ValueOf(VARIANT& v) { return &v.llVal; }

bool IsMissing(const VARIANT& v) { return v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND; }

}  // namespace

VARTYPE ArgRef::Type() const noexcept {
  if (!_slot) return VT_EMPTY;
  return static_cast<VARTYPE>(_slot->vt & ~VT_BYREF);
}

HRESULT ArgRef::Read(VARTYPE vt, Variant& out) const {
  if (!_slot || !_slot->byref) return E_POINTER;
  Variant value;
  HRESULT hr = value.CopyFrom(*_slot);
  if (FAILED(hr)) return hr;
  hr = VariantChangeType(out.Put(), &value.Raw(), 0, vt);
  return FAILED(hr) ? DISP_E_TYPEMISMATCH : S_OK;
}

HRESULT ArgRef::ReadInt(int& out) const {
  Variant value;
  HRESULT hr = Read(VT_I4, value);
  if (SUCCEEDED(hr)) out = value.Get().lVal;
  return hr;
}

HRESULT ArgRef::ReadBool(VARIANT_BOOL& out) const {
  Variant value;
  HRESULT hr = Read(VT_BOOL, value);
  if (SUCCEEDED(hr)) out = value.Get().boolVal;
  return hr;
}

HRESULT ArgRef::WriteBool(VARIANT_BOOL value) {
  Variant v;
  v.Raw().vt = VT_BOOL;
  v.Raw().boolVal = value;
  return Store(std::move(v));
}

HRESULT ArgRef::Store(Variant&& value) {
  if (!_slot || !_slot->byref) return E_POINTER;
  const VARTYPE target = Type();
  if (target == VT_VARIANT) {
    VARIANT* inner = _slot->pvarVal;
    VariantClear(inner);
    *inner = value.Detach();
    return S_OK;
  }
  const std::size_t size = ValueSize(target);
  if (size == 0) return DISP_E_TYPEMISMATCH;
  Variant converted;
  if (value.Type() == target) {
    converted = std::move(value);
  } else if (FAILED(VariantChangeType(converted.Put(), &value.Raw(), 0, target))) {
    return DISP_E_TYPEMISMATCH;
  }
  // Release the old content by viewing the slot's storage as a variant.
  VARIANT old;
  VariantInit(&old);
  old.vt = target;
  std::memcpy(ValueOf(old), _slot->byref, size);
  VariantClear(&old);
  VARIANT bits = converted.Detach();
  std::memcpy(_slot->byref, ValueOf(bits), size);
  return S_OK;
}

HRESULT DispArgs::Expect(UINT min, UINT max) const noexcept {
  if (_params->cNamedArgs != 0) return DISP_E_NONAMEDARGS;
  if (Count() < min || Count() > max) return DISP_E_BADPARAMCOUNT;
  return S_OK;
}

VARIANT* DispArgs::Raw(UINT n) const noexcept {
  if (n >= Count()) return nullptr;
  return &_params->rgvarg[Slot(n)];
}

bool DispArgs::Present(UINT n) const noexcept {
  const VARIANT* v = Raw(n);
  return v && !IsMissing(*v);
}

HRESULT DispArgs::Mismatch(UINT n) const noexcept {
  if (_argErr) *_argErr = Slot(n);
  return DISP_E_TYPEMISMATCH;
}

HRESULT DispArgs::Get(UINT n, VARTYPE vt, Variant& out) const {
  if (!Present(n)) return DISP_E_PARAMNOTFOUND;
  Variant value;
  if (FAILED(value.CopyFrom(*Raw(n)))) return Mismatch(n);
  if (FAILED(VariantChangeType(out.Put(), &value.Raw(), 0, vt))) return Mismatch(n);
  return S_OK;
}

HRESULT DispArgs::GetInt(UINT n, int& out) const {
  Variant value;
  HRESULT hr = Get(n, VT_I4, value);
  if (SUCCEEDED(hr)) out = value.Get().lVal;
  return hr;
}

HRESULT DispArgs::GetBool(UINT n, VARIANT_BOOL& out) const {
  Variant value;
  HRESULT hr = Get(n, VT_BOOL, value);
  if (SUCCEEDED(hr)) out = value.Get().boolVal;
  return hr;
}

HRESULT DispArgs::GetString(UINT n, BString& out) const {
  Variant value;
  HRESULT hr = Get(n, VT_BSTR, value);
  if (SUCCEEDED(hr)) out = BString::Adopt(value.Detach().bstrVal);
  return hr;
}

HRESULT DispArgs::GetIntOr(UINT n, int fallback, int& out) const {
  if (!Present(n)) {
    out = fallback;
    return S_OK;
  }
  return GetInt(n, out);
}

HRESULT DispArgs::GetBoolOr(UINT n, VARIANT_BOOL fallback, VARIANT_BOOL& out) const {
  if (!Present(n)) {
    out = fallback;
    return S_OK;
  }
  return GetBool(n, out);
}

HRESULT DispArgs::Ref(UINT n, ArgRef& out) const noexcept {
  if (!Present(n)) return DISP_E_PARAMNOTFOUND;
  VARIANT* v = Raw(n);
  if (!(v->vt & VT_BYREF) || !v->byref) return Mismatch(n);
  out = ArgRef(v);
  return S_OK;
}

void SetResult(const DispCall& call, Variant&& value) noexcept {
  if (!call.result) return;
  VariantClear(call.result);
  *call.result = value.Detach();
}

namespace detail {

HRESULT DispatchTypeInfo(REFIID iid, UINT index, ITypeInfo** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (index != 0) return DISP_E_BADINDEX;
  return Module::Instance().GetTypeInfo(iid, out);
}

HRESULT DispatchIDsOfNames(REFIID iid, REFIID riid, LPOLESTR* names, UINT count, DISPID* ids) {
  if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  if (!names || !ids) return E_POINTER;
  ComPtr<ITypeInfo> info;
  HRESULT hr = Module::Instance().GetTypeInfo(iid, info.Put());
  if (FAILED(hr)) return hr;
  return DispGetIDsOfNames(info.Get(), names, count, ids);
}

HRESULT DispatchInvoke(REFIID iid, void* instance, const DispCall& call) {
  ComPtr<ITypeInfo> info;
  HRESULT hr = Module::Instance().GetTypeInfo(iid, info.Put());
  if (FAILED(hr)) return hr;
  return info->Invoke(instance, call.id, call.flags, call.params, call.result, call.excep,
                      call.argErr);
}

}  // namespace detail
}  // namespace com
