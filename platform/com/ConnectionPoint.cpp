#include "platform/com/ConnectionPoint.h"

#include <algorithm>
#include <memory>
#include <new>
#include <utility>

#include "platform/com/Automation.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Object.h"

namespace com {
namespace {

HRESULT GlobalTable(ComPtr<IGlobalInterfaceTable>& out) {
  return CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                          IID_IGlobalInterfaceTable, out.PutVoid());
}

// An enumerator over a snapshot taken when it was made; clones share it.
template <class IEnum, class Item, class Stored, void (*CopyOut)(const Stored&, Item*)>
class SnapshotEnum : public ObjectRoot, public Implements<IEnum> {
 public:
  using Items = std::vector<Stored>;
  static constexpr InterfaceEntry kInterfaces[] = {Entry<SnapshotEnum, IEnum>()};

  SnapshotEnum(std::shared_ptr<const Items> items, std::size_t position)
      : _items(std::move(items)), _position(position) {}

  static HRESULT Make(std::shared_ptr<const Items> items, std::size_t position, IEnum** out) {
    ComPtr<Object<SnapshotEnum>> made;
    HRESULT hr = Object<SnapshotEnum>::Create(made, std::move(items), position);
    if (FAILED(hr)) return hr;
    *out = made.Detach();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Next(ULONG count, Item* out, ULONG* fetched) override {
    if (fetched) *fetched = 0;
    if (!out) return E_POINTER;
    if (count != 1 && !fetched) return E_INVALIDARG;
    ULONG n = 0;
    while (n < count && _position < _items->size()) CopyOut((*_items)[_position++], &out[n++]);
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    const std::size_t left = _items->size() - _position;
    _position += std::min<std::size_t>(count, left);
    return count <= left ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    _position = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IEnum** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return Make(_items, _position, out);
  }

 private:
  std::shared_ptr<const Items> _items;
  std::size_t _position;
};

void CopyPoint(const ComPtr<IConnectionPoint>& point, IConnectionPoint** out) {
  *out = point.Get();
  (*out)->AddRef();
}
using PointEnum = SnapshotEnum<IEnumConnectionPoints, IConnectionPoint*, ComPtr<IConnectionPoint>,
                               &CopyPoint>;

struct HeldConnection {
  ComPtr<IUnknown> sink;
  DWORD cookie;
};
void CopyConnection(const HeldConnection& held, CONNECTDATA* out) {
  out->pUnk = held.sink.Get();
  out->pUnk->AddRef();
  out->dwCookie = held.cookie;
}
using ConnectionEnum = SnapshotEnum<IEnumConnections, CONNECTDATA, HeldConnection, &CopyConnection>;

}  // namespace

HRESULT ConnectionPointContainer::EnumConnectionPoints(IEnumConnectionPoints** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  try {
    auto points = std::make_shared<PointEnum::Items>();
    for (ConnectionPoint* point = _first; point; point = point->_next) {
      points->emplace_back(point);
    }
    return PointEnum::Make(std::move(points), 0, out);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT ConnectionPointContainer::FindConnectionPoint(REFIID iid, IConnectionPoint** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  for (ConnectionPoint* point = _first; point; point = point->_next) {
    if (IsEqualIID(iid, point->_iid)) {
      point->AddRef();
      *out = point;
      return S_OK;
    }
  }
  return CONNECT_E_NOCONNECTION;
}

ConnectionPoint::ConnectionPoint(ConnectionPointContainer& container, const IID& iid) noexcept
    : _container(container), _iid(iid) {
  if (container._last) {
    container._last->_next = this;
  } else {
    container._first = this;
  }
  container._last = this;
}

ConnectionPoint::~ConnectionPoint() {
  if (_connections.empty()) return;
  ComPtr<IGlobalInterfaceTable> table;
  if (FAILED(GlobalTable(table))) return;
  for (const Connection& c : _connections) table->RevokeInterfaceFromGlobal(c.globalCookie);
}

HRESULT ConnectionPoint::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IConnectionPoint)) {
    return E_NOINTERFACE;
  }
  AddRef();
  *out = static_cast<IConnectionPoint*>(this);
  return S_OK;
}

ULONG ConnectionPoint::AddRef() { return _container.AddRef(); }

ULONG ConnectionPoint::Release() { return _container.Release(); }

HRESULT ConnectionPoint::GetConnectionInterface(IID* out) {
  if (!out) return E_POINTER;
  *out = _iid;
  return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** out) {
  if (!out) return E_POINTER;
  _container.AddRef();
  *out = &_container;
  return S_OK;
}

HRESULT ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
  if (cookie) *cookie = 0;
  if (!sink || !cookie) return E_POINTER;
  ComPtr<IUnknown> typed;
  ComPtr<IDispatch> dispatch;
  if (FAILED(sink->QueryInterface(_iid, typed.PutVoid())) ||
      FAILED(sink->QueryInterface(IID_IDispatch, dispatch.PutVoid()))) {
    return CONNECT_E_CANNOTCONNECT;
  }
  ComPtr<IGlobalInterfaceTable> table;
  HRESULT hr = GlobalTable(table);
  if (FAILED(hr)) return hr;
  Connection connection{0, 0};
  hr = table->RegisterInterfaceInGlobal(dispatch.Get(), IID_IDispatch, &connection.globalCookie);
  if (FAILED(hr)) return hr;
  try {
    std::lock_guard<std::mutex> guard(_lock);
    // Cookies are never 0 and not reused while a connection holds them.
    do {
      ++_lastCookie;
    } while (_lastCookie == 0 ||
             std::any_of(_connections.begin(), _connections.end(),
                         [this](const Connection& c) { return c.cookie == _lastCookie; }));
    connection.cookie = _lastCookie;
    _connections.push_back(connection);
  } catch (const std::bad_alloc&) {
    table->RevokeInterfaceFromGlobal(connection.globalCookie);
    return E_OUTOFMEMORY;
  }
  *cookie = connection.cookie;
  return S_OK;
}

HRESULT ConnectionPoint::Unadvise(DWORD cookie) {
  DWORD globalCookie = 0;
  {
    std::lock_guard<std::mutex> guard(_lock);
    auto found = std::find_if(_connections.begin(), _connections.end(),
                              [cookie](const Connection& c) { return c.cookie == cookie; });
    if (cookie == 0 || found == _connections.end()) return CONNECT_E_NOCONNECTION;
    globalCookie = found->globalCookie;
    _connections.erase(found);
  }
  ComPtr<IGlobalInterfaceTable> table;
  HRESULT hr = GlobalTable(table);
  if (FAILED(hr)) return hr;
  return table->RevokeInterfaceFromGlobal(globalCookie);
}

std::vector<ConnectionPoint::Connection> ConnectionPoint::Snapshot() const {
  std::lock_guard<std::mutex> guard(_lock);
  return _connections;
}

std::size_t ConnectionPoint::ConnectionCount() const {
  std::lock_guard<std::mutex> guard(_lock);
  return _connections.size();
}

HRESULT ConnectionPoint::EnumConnections(IEnumConnections** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  try {
    const std::vector<Connection> connections = Snapshot();
    ComPtr<IGlobalInterfaceTable> table;
    HRESULT hr = GlobalTable(table);
    if (FAILED(hr)) return hr;
    auto held = std::make_shared<ConnectionEnum::Items>();
    for (const Connection& c : connections) {
      HeldConnection entry{nullptr, c.cookie};
      // A connection revoked meanwhile is simply left out.
      if (SUCCEEDED(table->GetInterfaceFromGlobal(c.globalCookie, IID_IUnknown,
                                                  entry.sink.PutVoid()))) {
        held->push_back(std::move(entry));
      }
    }
    return ConnectionEnum::Make(std::move(held), 0, out);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

std::size_t ConnectionPoint::Fire(DISPID id, std::initializer_list<VARIANT> args) {
  std::vector<Connection> connections;
  std::vector<VARIANT> reversed;
  try {
    connections = Snapshot();
    reversed.assign(std::rbegin(args), std::rend(args));
  } catch (const std::bad_alloc&) {
    return 0;
  }
  if (connections.empty()) return 0;
  ComPtr<IGlobalInterfaceTable> table;
  if (FAILED(GlobalTable(table))) return 0;
  DISPPARAMS params = {reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  std::size_t reached = 0;
  for (const Connection& c : connections) {
    ComPtr<IDispatch> sink;
    if (FAILED(table->GetInterfaceFromGlobal(c.globalCookie, IID_IDispatch, sink.PutVoid()))) {
      continue;
    }
    Variant result;
    if (SUCCEEDED(sink->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params,
                               result.Put(), nullptr, nullptr))) {
      ++reached;
    }
  }
  return reached;
}

}  // namespace com
