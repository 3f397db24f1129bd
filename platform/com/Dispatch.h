#pragma once
// IDispatch for an IDispatch-derived interface I, over I's type information
// in the module's embedded type library (Module.h).
//
//   class Foo : public com::ObjectRoot, public com::DispatchImpl<IFoo> {
//    public:
//     static constexpr com::InterfaceEntry kInterfaces[] = {
//         com::Entry<Foo, IFoo>(), com::Entry<Foo, IFoo, IDispatch>()};
//     // IFoo's own methods ...
//    protected:
//     bool InvokeByHand(com::DispCall& call, HRESULT& hr) override;
//   };
//
// Invoke hands every call to ITypeInfo::Invoke, which converts the arguments
// and calls I's method through its vtable; GetIDsOfNames answers from the
// same type information. Wine's ITypeInfo::Invoke cannot call methods with a
// SAFEARRAY(record)* parameter (E_NOTIMPL) and takes an [in, out] int* only
// as VT_BYREF|VT_I4 (scripts pass VT_BYREF|VT_VARIANT): override
// InvokeByHand, return true for the dispids you dispatch yourself (with the
// call's HRESULT in hr) and false for the rest. DispArgs reads the arguments
// in declaration order, ArgRef reads and writes by-ref arguments of either
// form, SetResult stores the [out, retval] value.
#include <oaidl.h>

#include "platform/com/Automation.h"
#include "platform/com/Implements.h"

namespace com {

// One IDispatch::Invoke call as received.
struct DispCall {
  DISPID id;
  WORD flags;
  DISPPARAMS* params;  // never null
  VARIANT* result;     // null when the caller wants no result
  EXCEPINFO* excep;
  UINT* argErr;
};

// A by-ref argument: VT_BYREF with a typed slot, or VT_BYREF|VT_VARIANT.
class ArgRef {
 public:
  ArgRef() noexcept = default;
  explicit ArgRef(VARIANT* slot) noexcept : _slot(slot) {}

  // The referenced type: VT_VARIANT for a variant slot, VT_EMPTY when unset.
  VARTYPE Type() const noexcept;

  // The current value coerced to vt.
  HRESULT Read(VARTYPE vt, Variant& out) const;
  HRESULT ReadInt(int& out) const;
  HRESULT ReadBool(VARIANT_BOOL& out) const;

  // Stores the value (taking it over), converted to a typed slot's type; what
  // the slot held before is released. A variant slot takes the value as it is.
  HRESULT Store(Variant&& value);
  HRESULT WriteInt(int value) { return Store(Variant::FromInt(value)); }
  HRESULT WriteBool(VARIANT_BOOL value);

 private:
  VARIANT* _slot = nullptr;
};

// The arguments of one call, numbered from 0 in declaration order.
class DispArgs {
 public:
  explicit DispArgs(const DispCall& call) noexcept : _params(call.params), _argErr(call.argErr) {}

  UINT Count() const noexcept { return _params->cArgs; }
  // DISP_E_NONAMEDARGS for named arguments; DISP_E_BADPARAMCOUNT unless
  // the count lies within [min, max].
  HRESULT Expect(UINT min, UINT max) const noexcept;

  // The argument as passed, or null when it was not given.
  VARIANT* Raw(UINT n) const noexcept;
  // Given, and not the marker of a left-out optional argument.
  bool Present(UINT n) const noexcept;

  // The value coerced to vt (through one level of VT_BYREF):
  // DISP_E_PARAMNOTFOUND when it is not present, DISP_E_TYPEMISMATCH (with
  // *argErr set) when it does not convert.
  HRESULT Get(UINT n, VARTYPE vt, Variant& out) const;
  HRESULT GetInt(UINT n, int& out) const;
  // A VT_BOOL is taken as it is (so 1 stays 1, which is not VARIANT_TRUE).
  HRESULT GetBool(UINT n, VARIANT_BOOL& out) const;
  HRESULT GetString(UINT n, BString& out) const;
  // For optional arguments: fallback when the argument is not present.
  HRESULT GetIntOr(UINT n, int fallback, int& out) const;
  HRESULT GetBoolOr(UINT n, VARIANT_BOOL fallback, VARIANT_BOOL& out) const;

  // A by-ref argument; DISP_E_TYPEMISMATCH when it is not passed by reference.
  HRESULT Ref(UINT n, ArgRef& out) const noexcept;

 private:
  // The position of argument n in rgvarg, which holds the last argument first.
  UINT Slot(UINT n) const noexcept { return _params->cArgs - 1 - n; }
  HRESULT Mismatch(UINT n) const noexcept;

  DISPPARAMS* _params;
  UINT* _argErr;
};

// Stores value as the call's result, when the caller asked for one.
void SetResult(const DispCall& call, Variant&& value) noexcept;

namespace detail {
HRESULT DispatchTypeInfo(REFIID iid, UINT index, ITypeInfo** out);
HRESULT DispatchIDsOfNames(REFIID iid, REFIID riid, LPOLESTR* names, UINT count, DISPID* ids);
HRESULT DispatchInvoke(REFIID iid, void* instance, const DispCall& call);
}  // namespace detail

template <class I>
class DispatchImpl : public Implements<I> {
 public:
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID, ITypeInfo** out) override {
    return detail::DispatchTypeInfo(__uuidof(I), index, out);
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID,
                                          DISPID* ids) override {
    return detail::DispatchIDsOfNames(__uuidof(I), riid, names, count, ids);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* excep, UINT* argErr) override {
    if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    DispCall call{id, flags, params ? params : &none, result, excep, argErr};
    if (call.params->cArgs > 0 && !call.params->rgvarg) return E_INVALIDARG;
    HRESULT hr = S_OK;
    if (InvokeByHand(call, hr)) return hr;
    return detail::DispatchInvoke(__uuidof(I), static_cast<I*>(this), call);
  }

 protected:
  DispatchImpl() = default;

  virtual bool InvokeByHand(DispCall& call, HRESULT& hr) {
    (void)call;
    (void)hr;
    return false;
  }
};

}  // namespace com
