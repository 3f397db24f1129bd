/*
 * Carries one manikin COM object from creation to the client: Create makes it on the entry's
 * shared link, Hand gives the client a reference of its own, and the destructor drops the one held
 * here.
 */
#include "server/ManikinObjects.h"

#include <new>

#include "core/Manikin.h"
#include "core/Params.h"
#include "server/VantrelManikin.h"

ManikinObject::~ManikinObject() {
  // After a successful Hand, the reference QueryInterface added keeps the object alive.
  if (_object) _object->Release();
}

HRESULT ManikinObject::Create(DetectedManikin& entry) {
  if (_object) return E_UNEXPECTED;
  if (!entry.link) {
    entry.link = std::shared_ptr<ManikinLink>(new (std::nothrow) ManikinLink(entry.connection->_manikin));
    if (!entry.link) return E_OUTOFMEMORY;
  }
  return CVantrelManikin::Create(entry.link, &_object);
}

HRESULT ManikinObject::Hand(DetectedManikin& entry, IVantrelManikin** out) {
  *out = nullptr;
  if (!_object) return E_ABORT;
  HRESULT hr = _object->QueryInterface(IID_IVantrelManikin, reinterpret_cast<void**>(out));
  // The manikin's record of its latest object stays unchanged on failure.
  if (FAILED(hr)) return hr;
  // Kept for identification only: the client owns the object.
  entry.connection->_manikin->SetComObject(static_cast<CVantrelManikin*>(_object));
  return S_OK;
}

void DetachManikinObjects(DetectedManikin& entry) {
  if (entry.link) entry.link->Detach();
  entry.link.reset();
  // An entry can be destroyed before its connection is set, hence both null checks.
  if (entry.connection && entry.connection->_manikin) entry.connection->_manikin->SetComObject(nullptr);
}

DetectedManikin::DetectedManikin() = default;

// The handed-out objects are detached before connection deletes the manikin.
DetectedManikin::~DetectedManikin() { DetachManikinObjects(*this); }
