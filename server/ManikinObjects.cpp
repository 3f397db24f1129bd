#include "server/ManikinObjects.h"

#include "core/Manikin.h"
#include "core/Params.h"
#include "server/VantrelManikin.h"

ManikinObject::~ManikinObject() {
  if (_object) _object->Release();
}

HRESULT ManikinObject::Create(DetectedManikin& entry) {
  if (_object) return E_UNEXPECTED;
  return CVantrelManikin::Create(entry.connection->_manikin, &_object);
}

HRESULT ManikinObject::Hand(DetectedManikin& entry, IVantrelManikin** out) {
  *out = nullptr;
  if (!_object) return E_ABORT;
  HRESULT hr = _object->QueryInterface(IID_IVantrelManikin, reinterpret_cast<void**>(out));
  if (FAILED(hr)) return hr;
  entry.objects.push_back(_object);  // takes over our reference
  entry.connection->_manikin->SetComObject(CVantrelManikin::FromInterface(_object));
  _object = nullptr;
  return S_OK;
}

void DetachManikinObjects(DetectedManikin& entry) {
  for (IVantrelManikin* object : entry.objects) {
    CVantrelManikin::FromInterface(object)->Detach();
    object->Release();
  }
  entry.objects.clear();
  if (entry.connection && entry.connection->_manikin) entry.connection->_manikin->SetComObject(nullptr);
}

DetectedManikin::DetectedManikin() = default;

// The handed-out objects are detached before connection deletes the manikin.
DetectedManikin::~DetectedManikin() { DetachManikinObjects(*this); }
