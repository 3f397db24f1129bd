// The Vorm probe: one serial port at the model's speed, on a probe thread
// of its own (vorm_detect_thread).
#include "core/Params.h"
#include "core/TestClassDlg.h"
#include "models/vorm/Vorm.h"
#include "server/ManikinFactory.h"

namespace {
constexpr uint32_t kVormBaud = 19200;
}  // namespace

bool CManikinFactory::CheckVORM(int32_t port, int32_t number) {
  if (port <= 0) return false;
  gDebugDlg.TraceF("CheckVORM on COM%d\n", static_cast<int>(port));
  auto* vorm = new Vorm();
  auto* params = new Params();
  params->_port = static_cast<uint32_t>(port);
  params->_speed = kVormBaud;
  params->_keepSettings = false;
  params->_manikin = vorm;
  if (CheckManikin(number, vorm, params)) return true;
  gDebugDlg.Trace("CManikinFactory::CheckVORM: VORM manikin not found...\n");
  return false;
}
