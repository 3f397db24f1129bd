#include "server/DetectionProbes.h"

#include "server/ManikinFactory.h"

// A driver's probe goes into its slot here once the driver is built in.
DetectionProbes BuiltInDetectionProbes() {
  DetectionProbes probes;
  return probes;
}

DetectionProbes& DetectionProbeTable() {
  static DetectionProbes table = BuiltInDetectionProbes();
  return table;
}
