// The probes that the detection phases run, one slot per model. A slot is
// empty until its model's driver exists; an empty slot finds nothing, so a
// phase runs the probes that exist. Each probe returns true when it has put
// its manikin into the factory's _detected (through CheckManikin).
//
// Tests put probes of their own into the slots (DetectionProbeTable), set
// before a detection starts and left alone while it runs.
#pragma once

#include <cstdint>

#include "core/NetworkedManikinInfo.h"

class CManikinFactory;

struct DetectionProbes {
  // Phase 1: USB device number, manikin id.
  bool (*tolva)(CManikinFactory& factory, int32_t device, int32_t id) = nullptr;
  // Phase 2: the bridge library, once.
  bool (*corvit)(CManikinFactory& factory, int32_t id) = nullptr;
  // Phase 3 and 4: run on probe threads of their own; number is the
  // temporary (negative) number of the thread.
  bool (*vorm)(CManikinFactory& factory, int32_t port, int32_t number) = nullptr;
  bool (*nordakSerial)(CManikinFactory& factory, int32_t port, int32_t number, uint8_t infant) = nullptr;
  // Phase 5: one probe per serial model, one for the link box.
  using SerialProbe = bool (*)(CManikinFactory& factory, int32_t port, int32_t id);
  SerialProbe faldricQA = nullptr;
  SerialProbe faldricQB = nullptr;
  SerialProbe garvel = nullptr;
  SerialProbe mimlet = nullptr;
  SerialProbe mimletUsb = nullptr;
  SerialProbe tamsel = nullptr;  // "DOVREL", "PIKKAN" and "HESTREL"
  // Phase 6: an allowed network manikin over TCP.
  bool (*nordakTcp)(CManikinFactory& factory, const NetworkedManikinInfo& info, int32_t id) = nullptr;
};

// The module's probe table, filled with the probes of the drivers that are
// built in.
DetectionProbes& DetectionProbeTable();
// The probes of the built-in drivers (what the table starts with).
DetectionProbes BuiltInDetectionProbes();
