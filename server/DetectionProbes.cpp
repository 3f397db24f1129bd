#include "server/DetectionProbes.h"

#include "server/ManikinFactory.h"

// A driver's probe goes into its slot here once the driver is built in.
DetectionProbes BuiltInDetectionProbes() {
  DetectionProbes probes;
  probes.tolva = [](CManikinFactory& factory, int32_t device, int32_t id) { return factory.CheckTOLVA(device, id); };
  probes.corvit = [](CManikinFactory& factory, int32_t id) { return factory.CheckCORVIT(id); };
  probes.vorm = [](CManikinFactory& factory, int32_t port, int32_t number) { return factory.CheckVORM(port, number); };
  probes.nordakSerial = [](CManikinFactory& factory, int32_t port, int32_t number, uint8_t infant) {
    return factory.CheckNordak(port, number, infant);
  };
  probes.nordakTcp = [](CManikinFactory& factory, const NetworkedManikinInfo& info, int32_t id) {
    return factory.CheckNordak(info, id);
  };
  probes.faldricQA = [](CManikinFactory& factory, int32_t port, int32_t id) { return factory.CheckFALDRICQA(port, id); };
  probes.faldricQB = [](CManikinFactory& factory, int32_t port, int32_t id) { return factory.CheckFALDRICQB(port, id); };
  probes.tamsel = [](CManikinFactory& factory, int32_t port, int32_t id) { return factory.CheckTAMSEL(port, id); };
  probes.garvel = [](CManikinFactory& factory, int32_t port, int32_t id) { return factory.CheckGARVEL(port, id); };
  probes.mimlet = [](CManikinFactory& factory, int32_t port, int32_t id) { return factory.CheckMIMLET(port, id); };
  probes.mimletUsb = [](CManikinFactory& factory, int32_t port, int32_t id) {
    return factory.CheckMIMLETUSB(port, id);
  };
  return probes;
}

DetectionProbes& DetectionProbeTable() {
  static DetectionProbes table = BuiltInDetectionProbes();
  return table;
}
