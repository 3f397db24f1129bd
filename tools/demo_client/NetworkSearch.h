// A client's network search, as a training application runs it before a
// detection: starts the factory's search, waits for its event
// NetworkedManikinsFound, lists the manikins heard and allows each, so that
// detection connects to them over TCP. Shared by the demo client and the
// classroom harness's client.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <cstdio>
#include <string>

#include "platform/com/ComPtr.h"
#include "platform/com/Object.h"
#include "server/TypeLibrary.h"

namespace client {

// The factory's event NetworkedManikinsFound; a search listens 4.5 s.
constexpr DISPID kDispNetworkedManikinsFound = 1;
constexpr DWORD kSearchBoundMs = 15000;
constexpr DWORD kSearchPollMs = 100;

inline std::string Narrow(BSTR text) {
  std::string out;
  for (UINT i = 0; text && i < SysStringLen(text); ++i) out += static_cast<char>(text[i]);
  return out;
}

inline void PumpMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
}

// The factory's event sink: takes the count of NetworkedManikinsFound.
class SearchSink : public com::ObjectRoot, public com::Implements<IDispatch> {
 public:
  static constexpr com::InterfaceEntry kInterfaces[] = {com::Entry<SearchSink, IDispatch>(),
                                                        com::Entry<SearchSink, IDispatch, _IManikinFactoryEvents>()};
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    if (id != kDispNetworkedManikinsFound) return DISP_E_MEMBERNOTFOUND;
    if (params && params->cArgs == 1 && params->rgvarg[0].vt == VT_I4) heard = params->rgvarg[0].lVal;
    raised = true;
    return S_OK;
  }
  bool raised = false;
  long heard = 0;
};

// Searches the network, lists what was heard and allows all of it; returns
// how many were allowed.
inline int SearchNetwork(IManikinFactory* factory) {
  com::ComPtr<com::Object<SearchSink>> sink;
  com::ComPtr<IConnectionPointContainer> container;
  com::ComPtr<IConnectionPoint> point;
  DWORD cookie = 0;
  if (FAILED(com::Object<SearchSink>::Create(sink)) ||
      FAILED(factory->QueryInterface(IID_IConnectionPointContainer, container.PutVoid())) ||
      FAILED(container->FindConnectionPoint(DIID__IManikinFactoryEvents, point.Put())) ||
      FAILED(point->Advise(sink.Get(), &cookie))) {
    std::printf("network search: cannot advise the event sink\n");
    return 0;
  }
  factory->StartSearchForNetworkedManikins();
  std::printf("network search: listening for announcements\n");
  const DWORD start = GetTickCount();
  while (!sink->raised && GetTickCount() - start < kSearchBoundMs) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, kSearchPollMs, QS_ALLINPUT);
    PumpMessages();
  }
  point->Unadvise(cookie);
  if (!sink->raised) {
    std::printf("network search: no event within %lu ms\n", static_cast<unsigned long>(kSearchBoundMs));
    return 0;
  }
  std::printf("network search: %ld manikin(s) heard\n", sink->heard);
  int allowedCount = 0;
  for (int i = 0;; ++i) {
    BSTR id = nullptr, address = nullptr;
    int port = 0;
    VARIANT_BOOL listed = VARIANT_FALSE, allowed = VARIANT_FALSE;
    if (FAILED(factory->GetNetworkedManikinInfo(i, &id, &address, &port, &listed)) || listed != VARIANT_TRUE) break;
    factory->AllowNetworkManikin(id, address, port, &allowed);
    std::printf("  %d: %s at %s, TCP port %d%s\n", i, Narrow(id).c_str(), Narrow(address).c_str(), port,
                allowed == VARIANT_TRUE ? ", allowed" : "");
    if (allowed == VARIANT_TRUE) ++allowedCount;
    SysFreeString(id);
    SysFreeString(address);
  }
  return allowedCount;
}

}  // namespace client
