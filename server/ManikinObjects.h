// The manikin COM object that getManikin hands out for one found manikin.
// Until it is handed to the client it is owned here, so that a failed
// getManikin releases the object it made.
#pragma once

#include "server/ManikinFactory.h"

class ManikinObject {
 public:
  ManikinObject() = default;
  ~ManikinObject();
  ManikinObject(const ManikinObject&) = delete;
  ManikinObject& operator=(const ManikinObject&) = delete;

  // A new object that drives the entry's manikin.
  HRESULT Create(DetectedManikin& entry);
  // Hands the manikin interface to the client.
  HRESULT Hand(IVantrelManikin** out);

 private:
  IVantrelManikin* _object = nullptr;
};

// Detaches every object handed out for the entry from its manikin, before
// the manikin is deleted: they then answer as objects without a manikin.
void DetachManikinObjects(DetectedManikin& entry);
