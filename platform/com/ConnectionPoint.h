#pragma once
// Connection points for outgoing dispatch interfaces (events).
//
//   class Foo : public com::ObjectRoot, public com::DispatchImpl<IFoo>,
//               public com::ConnectionPointContainer {
//    public:
//     static constexpr com::InterfaceEntry kInterfaces[] = {
//         com::Entry<Foo, IFoo>(), com::Entry<Foo, IFoo, IDispatch>(),
//         com::Entry<Foo, IConnectionPointContainer>()};
//     void Found(int n) { _events.Fire(kDispidFound, {com::I4(n)}); }
//    private:
//     com::ConnectionPoint _events{*this, DIID__IFooEvents};
//   };
//
// A ConnectionPoint is a member of its container and registers itself with
// it; its references count on the container. Advise asks the sink for the
// connection interface and keeps it in the process's global interface table,
// so Fire may run on any thread that has joined an apartment (com::Apartment):
// each sink is called through a proxy for that thread, or directly when it
// lives there. A sink in a single-threaded apartment is reached only while
// its thread pumps messages. Fire calls IDispatch::Invoke on every sink in
// order of advising, as a method call with the arguments in declaration
// order, and drops their results.
#include <ocidl.h>
#include <olectl.h>

#include <cstddef>
#include <initializer_list>
#include <mutex>
#include <vector>

#include "platform/com/Implements.h"

namespace com {

class ConnectionPoint;

class ConnectionPointContainer : public Implements<IConnectionPointContainer> {
 public:
  HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** out) override;
  HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** out) override;

 protected:
  ConnectionPointContainer() = default;

 private:
  friend class ConnectionPoint;
  ConnectionPoint* _first = nullptr;
  ConnectionPoint* _last = nullptr;
};

class ConnectionPoint final : public Implements<IConnectionPoint> {
 public:
  ConnectionPoint(ConnectionPointContainer& container, const IID& iid) noexcept;
  ~ConnectionPoint() override;
  ConnectionPoint(const ConnectionPoint&) = delete;
  ConnectionPoint& operator=(const ConnectionPoint&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* out) override;
  HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** out) override;
  HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override;
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override;
  HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** out) override;

  // Invokes dispid on every sink; returns how many calls succeeded.
  std::size_t Fire(DISPID id, std::initializer_list<VARIANT> args = {});
  std::size_t ConnectionCount() const;

 private:
  friend class ConnectionPointContainer;

  struct Connection {
    DWORD cookie;        // what the client holds
    DWORD globalCookie;  // the sink's entry in the global interface table
  };
  std::vector<Connection> Snapshot() const;

  ConnectionPointContainer& _container;
  const IID _iid;
  ConnectionPoint* _next = nullptr;
  mutable std::mutex _lock;
  std::vector<Connection> _connections;
  DWORD _lastCookie = 0;
};

}  // namespace com
