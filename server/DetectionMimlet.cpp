// The probes of the infant manikins and the airway head: one serial port at
// 9600 baud each, run by the serial-port pass of the detection.
#include "core/Params.h"
#include "core/TestClassDlg.h"
#include "models/mimlet/Mimlet.h"
#include "models/mimletusb/MimletUsb.h"
#include "server/ManikinFactory.h"

namespace {
// The model and a record for the port that owns it; keepSettings leaves the
// port's own line settings as they are.
template <class Model>
bool ProbeAt(CManikinFactory& factory, int32_t port, int32_t id, uint32_t baud, bool keepSettings,
             const char* trace) {
  if (port <= 0) return false;
  gDebugDlg.Trace(trace);
  auto* model = new Model();
  auto* params = new Params();
  params->_port = static_cast<uint32_t>(port);
  params->_speed = baud;
  params->_keepSettings = keepSettings;
  params->_manikin = model;
  return factory.CheckManikin(id, model, params);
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
