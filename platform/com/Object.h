#pragma once
// Reference-counted COM objects of apartment-model classes.
//
//   class Foo : public com::ObjectRoot, public com::Implements<IFoo>,
//               public com::Implements<IBar> {
//    public:
//     static constexpr com::InterfaceEntry kInterfaces[] = {
//         com::Entry<Foo, IFoo>(),              // the first entry is also IUnknown
//         com::Entry<Foo, IFoo, IDispatch>(),   // IDispatch answered by IFoo
//         com::Entry<Foo, IBar>()};
//     HRESULT FinalConstruct();                 // optional; a failure destroys the object
//     // IFoo and IBar methods only: com::Object<Foo> supplies IUnknown.
//   };
//
//   com::ComPtr<com::Object<Foo>> foo;
//   hr = com::Object<Foo>::Create(foo, constructor arguments...);
//   hr = foo->QueryInterface(IID_IFoo, reinterpret_cast<void**>(ppOut));
//
// A live object holds one module lock. Reference counts are atomic, so a
// reference may also be dropped on a worker thread. com::Aggregated<Foo> is
// the same class as the inner object of an aggregate (see ClassFactory.h).
#include <unknwn.h>

#include <atomic>
#include <cstddef>
#include <iterator>
#include <new>
#include <utility>

#include "platform/com/ComPtr.h"
#include "platform/com/Implements.h"
#include "platform/com/Module.h"

namespace com {

struct InterfaceEntry {
  const IID& (*iid)();
  void* (*cast)(void* object);
};

namespace detail {

template <class I>
const IID& IidOf() {
  return __uuidof(I);
}

template <class T, class I>
void* CastTo(void* object) {
  return static_cast<I*>(static_cast<T*>(object));
}

// object is the T* of the table's class; the answer carries a new reference.
HRESULT QueryEntries(void* object, const InterfaceEntry* table, std::size_t count, REFIID iid,
                     void** out) noexcept;

}  // namespace detail

// Answers the IID of As with the object's I base.
template <class T, class I, class As = I>
constexpr InterfaceEntry Entry() {
  return InterfaceEntry{&detail::IidOf<As>, &detail::CastTo<T, I>};
}

class ObjectRoot {
 public:
  ObjectRoot(const ObjectRoot&) = delete;
  ObjectRoot& operator=(const ObjectRoot&) = delete;

 protected:
  ObjectRoot() = default;
  ~ObjectRoot() = default;
  HRESULT FinalConstruct() { return S_OK; }

 private:
  ModuleLock _lock;
};

template <class T>
class Object final : public T {
 public:
  template <class... Args>
  explicit Object(Args&&... args) : T(std::forward<Args>(args)...) {}

  template <class... Args>
  static HRESULT Create(ComPtr<Object>& out, Args&&... args) {
    out.Reset();
    Object* raw = new (std::nothrow) Object(std::forward<Args>(args)...);
    if (!raw) return E_OUTOFMEMORY;
    ComPtr<Object> object = ComPtr<Object>::Adopt(raw);
    HRESULT hr = raw->FinalConstruct();
    if (FAILED(hr)) return hr;
    out = std::move(object);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return detail::QueryEntries(static_cast<T*>(this), T::kInterfaces, std::size(T::kInterfaces),
                                iid, out);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++_refs; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --_refs;
    if (left == 0) delete this;
    return left;
  }

 private:
  ~Object() override = default;
  std::atomic<ULONG> _refs{1};
};

// The inner object of an aggregate: its interfaces count on and ask the
// outer object; only the non-delegating IUnknown handed to the outer
// object at creation keeps it alive.
template <class T>
class Aggregated final : public T {
 public:
  // *inner receives the non-delegating IUnknown for the outer object to keep.
  static HRESULT Create(IUnknown* outer, IUnknown** inner) {
    if (!inner) return E_POINTER;
    *inner = nullptr;
    if (!outer) return E_INVALIDARG;
    Aggregated* raw = new (std::nothrow) Aggregated(outer);
    if (!raw) return E_OUTOFMEMORY;
    HRESULT hr = raw->FinalConstruct();
    if (FAILED(hr)) {
      raw->_inner.Release();
      return hr;
    }
    *inner = &raw->_inner;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return _outer->QueryInterface(iid, out);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return _outer->AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return _outer->Release(); }

 private:
  class Inner final : public Implements<IUnknown> {
   public:
    explicit Inner(Aggregated& owner) : _owner(owner) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
      if (!out) return E_POINTER;
      if (IsEqualIID(iid, IID_IUnknown)) {
        *out = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
      }
      return detail::QueryEntries(static_cast<T*>(&_owner), T::kInterfaces,
                                  std::size(T::kInterfaces), iid, out);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++_refs; }
    ULONG STDMETHODCALLTYPE Release() override {
      ULONG left = --_refs;
      if (left == 0) delete &_owner;
      return left;
    }

   private:
    Aggregated& _owner;
    std::atomic<ULONG> _refs{1};
  };

  explicit Aggregated(IUnknown* outer) : _outer(outer), _inner(*this) {}
  ~Aggregated() override = default;

  IUnknown* _outer;  // not counted: the outer object owns us
  Inner _inner;
};

}  // namespace com
