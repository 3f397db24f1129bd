#pragma once
// Class objects for the module's creatable classes.
//
//   STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
//     static constexpr com::ClassEntry kClasses[] = {
//         {&CLSID_Foo, &com::ClassFactory<Foo>::Create}};
//     return com::GetClassObject(kClasses, clsid, iid, out);
//   }
//
// Foo is an ObjectRoot class with an interface table (Object.h) and a default
// constructor. CreateInstance makes a com::Object<Foo>, or, for an outer
// object asking for IUnknown, a com::Aggregated<Foo>; an outer object asking
// for any other interface gets CLASS_E_NOAGGREGATION, as COM requires.
// A class object holds a module lock while it is referenced; LockServer adds
// and removes locks of its own (Module::LockServer).
#include <unknwn.h>

#include <cstddef>

#include "platform/com/ComPtr.h"
#include "platform/com/Implements.h"
#include "platform/com/Module.h"
#include "platform/com/Object.h"

namespace com {

template <class T>
class ClassFactory : public ObjectRoot, public Implements<IClassFactory> {
 public:
  static constexpr InterfaceEntry kInterfaces[] = {Entry<ClassFactory, IClassFactory>()};

  // Makes a class object for T and asks it for iid.
  static HRESULT Create(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    ComPtr<Object<ClassFactory>> factory;
    HRESULT hr = Object<ClassFactory>::Create(factory);
    if (FAILED(hr)) return hr;
    return factory->QueryInterface(iid, out);
  }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) {
      if (!IsEqualIID(iid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
      return Aggregated<T>::Create(outer, reinterpret_cast<IUnknown**>(out));
    }
    ComPtr<Object<T>> object;
    HRESULT hr = Object<T>::Create(object);
    if (FAILED(hr)) return hr;
    return object->QueryInterface(iid, out);
  }

  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    return Module::Instance().LockServer(lock != FALSE);
  }
};

struct ClassEntry {
  const CLSID* clsid;
  HRESULT (*create)(REFIID iid, void** out);
};

template <std::size_t N>
HRESULT GetClassObject(const ClassEntry (&classes)[N], REFCLSID clsid, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  for (const ClassEntry& entry : classes) {
    if (IsEqualCLSID(clsid, *entry.clsid)) return entry.create(iid, out);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

}  // namespace com
