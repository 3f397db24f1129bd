// The manikin COM objects that getManikin hands out for one found manikin.
// A new object is owned here until it is handed to the client, so that a
// failed getManikin releases the object it made. All objects of a manikin
// reach it through the entry's one link, which is detached before the
// manikin is deleted.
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
  // Hands the manikin interface to the client; the manikin records it as
  // its latest object.
  HRESULT Hand(DetectedManikin& entry, IVantrelManikin** out);

 private:
  IVantrelManikin* _object = nullptr;
};

// Detaches every object handed out for the entry from its manikin, waiting
// for a call inside it to end: they then answer as objects without one.
void DetachManikinObjects(DetectedManikin& entry);
