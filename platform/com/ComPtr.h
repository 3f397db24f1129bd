#pragma once
// ComPtr<T> owns one COM reference and releases it on destruction.
//
//   com::ComPtr<ITypeInfo> info;
//   hr = lib->GetTypeInfoOfGuid(iid, info.Put());   // receive an [out] pointer
//   com::ComPtr<IDispatch> disp;
//   hr = info.As(disp);                             // QueryInterface by __uuidof
//   *ppOut = disp.Detach();                         // hand the reference on
//
// ComPtr(p) adds a reference; ComPtr::Adopt(p) takes over one already held.
#include <unknwn.h>

#include <cstddef>
#include <utility>

namespace com {

template <class T>
class ComPtr {
 public:
  ComPtr() noexcept = default;
  ComPtr(std::nullptr_t) noexcept {}  // NOLINT: implicit like a raw pointer
  explicit ComPtr(T* p) noexcept : _p(p) {
    if (_p) _p->AddRef();
  }
  ComPtr(const ComPtr& other) noexcept : ComPtr(other._p) {}
  ComPtr(ComPtr&& other) noexcept : _p(other._p) { other._p = nullptr; }
  ~ComPtr() { Reset(); }

  ComPtr& operator=(const ComPtr& other) noexcept {
    ComPtr(other).Swap(*this);
    return *this;
  }
  ComPtr& operator=(ComPtr&& other) noexcept {
    ComPtr(std::move(other)).Swap(*this);
    return *this;
  }
  ComPtr& operator=(std::nullptr_t) noexcept {
    Reset();
    return *this;
  }

  static ComPtr Adopt(T* p) noexcept {
    ComPtr result;
    result._p = p;
    return result;
  }

  void Reset() noexcept {
    if (T* p = _p) {
      _p = nullptr;
      p->Release();
    }
  }
  T* Detach() noexcept {
    T* p = _p;
    _p = nullptr;
    return p;
  }
  void Swap(ComPtr& other) noexcept { std::swap(_p, other._p); }

  T* Get() const noexcept { return _p; }
  T* operator->() const noexcept { return _p; }
  T& operator*() const noexcept { return *_p; }
  explicit operator bool() const noexcept { return _p != nullptr; }

  // Releases what is held and returns the slot for an [out] parameter.
  T** Put() noexcept {
    Reset();
    return &_p;
  }
  void** PutVoid() noexcept { return reinterpret_cast<void**>(Put()); }

  // A new reference for an [out] parameter; null stays null.
  HRESULT CopyTo(T** out) const noexcept {
    if (!out) return E_POINTER;
    *out = _p;
    if (_p) _p->AddRef();
    return S_OK;
  }

  template <class U>
  HRESULT As(ComPtr<U>& out, REFIID iid = __uuidof(U)) const noexcept {
    if (!_p) {
      out.Reset();
      return E_POINTER;
    }
    return _p->QueryInterface(iid, out.PutVoid());
  }

  friend bool operator==(const ComPtr& a, const ComPtr& b) noexcept { return a._p == b._p; }
  friend bool operator!=(const ComPtr& a, const ComPtr& b) noexcept { return a._p != b._p; }

 private:
  T* _p = nullptr;
};

}  // namespace com
