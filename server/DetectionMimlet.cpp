// The probes of the infant manikins and the airway head: one serial port at
// 9600 baud each, run by the serial-port pass of the detection.
#include "core/TestClassDlg.h"
#include "models/mimlet/Mimlet.h"
#include "models/mimletusb/MimletUsb.h"
#include "server/ManikinFactory.h"

namespace {
template <class Model>
bool ProbeAt(CManikinFactory& factory, int32_t port, int32_t id, uint32_t baud, bool keepSettings,
             const char* trace) {
  if (port <= 0) return false;
  gDebugDlg.Trace(trace);
  return factory.CheckSerialManikin(id, new Model(), port, baud, keepSettings);
}
}  // namespace

bool CManikinFactory::CheckGARVEL(int32_t port, int32_t id) {
  return ProbeAt<Garvel>(*this, port, id, mimlet::kBaud, false, "GARVEL\n");
}

bool CManikinFactory::CheckMIMLET(int32_t port, int32_t id) {
  return ProbeAt<Mimlet>(*this, port, id, mimlet::kBaud, false, "MIMLET\n");
}

bool CManikinFactory::CheckMIMLETUSB(int32_t port, int32_t id) {
  return ProbeAt<MimletUsb>(*this, port, id, mimletusb::kBaud, true, "MIMLETUSB\n");
}
