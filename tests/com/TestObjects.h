// Test classes built on the COM layer: a factory-shaped object that serves
// IManikinFactory through the embedded type library and fires its event,
// event sinks, and a minimal outer object for aggregation.
#pragma once

#include <Orlenspire2.h>
#include <windows.h>

#include <atomic>
#include <string>

#include "platform/com/Automation.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/com/Dispatch.h"
#include "platform/com/Object.h"

namespace comtest {

// These ids are what callers pass to Invoke for IManikinFactory. They must equal the ids in the
// type library, because GetIDsOfNames answers from there and InvokeByHand compares against one of
// them.
constexpr DISPID kDispidGetNumberOfManikins = 1;
constexpr DISPID kDispidGetManikin = 2;
constexpr DISPID kDispidShowDebug = 4;
constexpr DISPID kDispidGetProgress = 6;
constexpr DISPID kDispidAllowManikin = 7;
constexpr DISPID kDispidSetMaxNumberOfManikins = 9;
// An id of the event interface _IManikinFactoryEvents. It shares the value 1 with
// getNumberOfManikins without a clash, since ids count per interface.
constexpr DISPID kDispidNetworkedManikinsFound = 1;

// Its methods return canned answers or values set through the setters, and record what they were
// passed, so a test can check both directions of a call. The fields have no lock.
class TestFactory : public com::ObjectRoot,
                    public com::DispatchImpl<IManikinFactory>,
                    public com::ConnectionPointContainer {
 public:
  // The second entry answers IID_IDispatch with the IManikinFactory pointer, so both queries give
  // the same address. A test relies on that equality.
  static constexpr com::InterfaceEntry kInterfaces[] = {
      com::Entry<TestFactory, IManikinFactory>(),
      com::Entry<TestFactory, IManikinFactory, IDispatch>(),
      com::Entry<TestFactory, IConnectionPointContainer>()};

  HRESULT STDMETHODCALLTYPE getNumberOfManikins(int* count) override {
    *count = _found;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE getManikin(int, IVantrelManikin** manikin) override {
    *manikin = nullptr;
    return E_ABORT;
  }
  HRESULT STDMETHODCALLTYPE initAll(int, VARIANT_BOOL* ret) override {
    *ret = VARIANT_TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ShowDebug(VARIANT_BOOL show) override {
    _lastShow = show;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CancelInitialisation(VARIANT_BOOL* ret) override {
    *ret = VARIANT_FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE getProgress(LONG* progress, LONG* total) override {
    *progress = _progress;
    *total = _total;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AllowManikin(BSTR type, VARIANT_BOOL* ret) override {
    // A null BSTR is a valid empty string in automation, but a std::wstring can't be assigned from
    // a null pointer, hence the fallback to L"". The comparison is case-sensitive: "ALL" gives
    // VARIANT_TRUE, while "all" or null gives VARIANT_FALSE.
    _lastAllowed = type ? type : L"";
    *ret = _lastAllowed == L"ALL" ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE initAllKeepOpen(int, VARIANT_BOOL* ret) override {
    *ret = VARIANT_TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetMaxNumberOfManikins(int maxNumber, VARIANT_BOOL* ret) override {
    _maxManikins = maxNumber;
    *ret = VARIANT_TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE StartSearchForNetworkedManikins() override {
    // The number of sinks reached is dropped, so the method returns S_OK even when nobody is
    // advised.
    _events.Fire(kDispidNetworkedManikinsFound, {com::I4(_found)});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetNetworkedManikinInfo(int, BSTR* id, BSTR* ipAddress, int* port,
                                                    VARIANT_BOOL* ret) override {
    *id = nullptr;
    *ipAddress = nullptr;
    *port = 0;
    *ret = VARIANT_FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AllowNetworkManikin(BSTR, BSTR, int, VARIANT_BOOL* ret) override {
    *ret = VARIANT_FALSE;
    return S_OK;
  }

  com::ConnectionPoint& Events() { return _events; }
  void SetFound(int found) { _found = found; }
  void SetProgress(LONG progress, LONG total) {
    _progress = progress;
    _total = total;
  }
  int MaxManikins() const { return _maxManikins; }
  VARIANT_BOOL LastShow() const { return _lastShow; }
  const std::wstring& LastAllowed() const { return _lastAllowed; }
  int HandDispatched() const { return _handDispatched; }

 protected:
  // getProgress by hand, so that scripts' by-ref variants reach it.
  bool InvokeByHand(com::DispCall& call, HRESULT& hr) override {
    // False leaves the call to the dispatch through the type information. True means the call was
    // handled here and hr is its outcome, failures included.
    if (call.id != kDispidGetProgress) return false;
    // Counted before the arguments are checked, so rejected calls count too.
    ++_handDispatched;
    com::DispArgs args(call);
    com::ArgRef progressRef, totalRef;
    int progress = 0, total = 0;
    // The chain stops at the first failure and leaves its code in hr. The count is checked first,
    // so positions 0 and 1 exist by the time they are taken as references. The incoming values are
    // read as well, which makes unreadable ones fail the call before getProgress runs.
    if (FAILED(hr = args.Expect(2, 2)) || FAILED(hr = args.Ref(0, progressRef)) ||
        FAILED(hr = args.Ref(1, totalRef)) || FAILED(hr = progressRef.ReadInt(progress)) ||
        FAILED(hr = totalRef.ReadInt(total))) {
      return true;
    }
    // Copies, because getProgress takes LONG pointers while the values were read as int.
    LONG p = progress, t = total;
    hr = getProgress(&p, &t);
    // The total is written only after the progress went through, so hr keeps the first error.
    if (SUCCEEDED(hr) && SUCCEEDED(hr = progressRef.WriteInt(p))) hr = totalRef.WriteInt(t);
    return true;
  }

 private:
  int _found = 0;
  // Stays -1 until SetMaxNumberOfManikins is called, which tells "not called" from a limit of 0.
  int _maxManikins = -1;
  LONG _progress = 0;
  LONG _total = 0;
  VARIANT_BOOL _lastShow = VARIANT_FALSE;
  std::wstring _lastAllowed;
  int _handDispatched = 0;
  // Bound to this object as its container. Being the last member, it is built after the others and
  // destroyed before them.
  com::ConnectionPoint _events{*this, DIID__IManikinFactoryEvents};
};

// An event sink of _IManikinFactoryEvents: counts the calls it gets and
// keeps the last one.
class TestSink : public com::ObjectRoot, public com::Implements<IDispatch> {
 public:
  // Both ids lead to the same IDispatch pointer: an event interface of this kind has no methods of
  // its own and is called through Invoke.
  static constexpr com::InterfaceEntry kInterfaces[] = {
      com::Entry<TestSink, IDispatch>(), com::Entry<TestSink, IDispatch, _IManikinFactoryEvents>()};

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    *info = nullptr;
    return E_NOTIMPL;
  }
  // Names are not needed here, because events arrive at Invoke with their DISPID.
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                                   VARIANT*, EXCEPINFO*, UINT*) override {
    // The fields are written first and the atomic counter last, so a thread that sees the new
    // count also sees the values stored before it.
    _lastId = id;
    _lastFlags = flags;
    _lastArgCount = params->cArgs;
    _lastArg.Clear();
    // The argument is copied because the caller owns the params and may free them after the call.
    // Index 0 is the last declared argument, which for an event with one argument is that
    // argument.
    if (params->cArgs > 0) _lastArg.CopyFrom(params->rgvarg[0]);
    // Shows which thread the call arrived on, so a test can tell a marshalled call from a direct
    // one.
    _thread = GetCurrentThreadId();
    ++_calls;
    return S_OK;
  }

  int Calls() const { return _calls.load(); }
  DISPID LastId() const { return _lastId; }
  WORD LastFlags() const { return _lastFlags; }
  UINT LastArgCount() const { return _lastArgCount; }
  const VARIANT& LastArg() const { return _lastArg.Get(); }
  DWORD Thread() const { return _thread; }

 private:
  std::atomic<int> _calls{0};
  DISPID _lastId = DISPID_UNKNOWN;
  WORD _lastFlags = 0;
  UINT _lastArgCount = 0;
  com::Variant _lastArg;
  DWORD _thread = 0;
};

// An object that is no event sink at all.
class PlainObject : public com::ObjectRoot, public com::Implements<IUnknown> {
 public:
  // With IUnknown alone in the table, a query for IDispatch or the event interface fails, and
  // Advise has to refuse the object.
  static constexpr com::InterfaceEntry kInterfaces[] = {com::Entry<PlainObject, IUnknown>()};
};

// An outer object that aggregates an inner one: its own IUnknown, and the
// inner object's interfaces handed out through the inner's IUnknown.
class Outer final : public com::Implements<IUnknown> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // The outer object must answer for IUnknown itself. Passed on, the query would return the
    // inner object's own IUnknown and the aggregate would have two identities.
    if (IsEqualIID(iid, IID_IUnknown)) {
      *out = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    // True before InnerSlot is filled and again after DropInner.
    if (!_inner) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    // The reference added for the returned interface lands on this object, since an aggregated
    // object delegates AddRef to its outer one.
    return _inner->QueryInterface(iid, out);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++_refs; }
  // Reaching zero deletes nothing: the tests keep this object on the stack and the count is there
  // to be read. It starts at 1 for the variable itself.
  ULONG STDMETHODCALLTYPE Release() override { return --_refs; }

  // The outer object owns the inner one's non-delegating IUnknown.
  IUnknown** InnerSlot() { return _inner.Put(); }
  // Releases the reference held on the inner object while the outer one lives on, so a test can
  // watch the inner one go.
  void DropInner() { _inner.Reset(); }
  ULONG Refs() const { return _refs.load(); }

 private:
  std::atomic<ULONG> _refs{1};
  com::ComPtr<IUnknown> _inner;
};

}  // namespace comtest
