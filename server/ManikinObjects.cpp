#include "server/ManikinObjects.h"

#include "core/Params.h"

ManikinObject::~ManikinObject() {
  if (_object) _object->Release();
}

// The manikin COM class is not part of this build yet.
HRESULT ManikinObject::Create(DetectedManikin&) { return E_NOTIMPL; }

HRESULT ManikinObject::Hand(IVantrelManikin** out) {
  *out = nullptr;
  if (!_object) return E_ABORT;
  return _object->QueryInterface(IID_IVantrelManikin, reinterpret_cast<void**>(out));
}

void DetachManikinObjects(DetectedManikin&) {}

DetectedManikin::DetectedManikin() = default;

// The handed-out objects are detached before connection deletes the manikin.
DetectedManikin::~DetectedManikin() { DetachManikinObjects(*this); }
