#include "platform/com/Object.h"

namespace com {
namespace detail {

HRESULT QueryEntries(void* object, const InterfaceEntry* table, std::size_t count, REFIID iid,
                     void** out) noexcept {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (count == 0) return E_NOINTERFACE;
  void* found = nullptr;
  if (IsEqualIID(iid, IID_IUnknown)) {
    found = table[0].cast(object);
  } else {
    for (std::size_t i = 0; i < count && !found; ++i) {
      if (IsEqualIID(iid, table[i].iid())) found = table[i].cast(object);
    }
  }
  if (!found) return E_NOINTERFACE;
  static_cast<IUnknown*>(found)->AddRef();
  *out = found;
  return S_OK;
}

}  // namespace detail
}  // namespace com
