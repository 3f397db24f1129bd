// The Vorm probe: one serial port at the model's speed, on a probe thread
// of its own (vorm_detect_thread).
#include "core/TestClassDlg.h"
#include "models/vorm/Vorm.h"
#include "server/ManikinFactory.h"

namespace {
constexpr uint32_t kVormBaud = 19200;
}  // namespace

bool CManikinFactory::CheckVORM(int32_t port, int32_t number) {
  if (port <= 0) return false;
  gDebugDlg.TraceF("CheckVORM on COM%d\n", static_cast<int>(port));
  if (CheckSerialManikin(number, new Vorm(), port, kVormBaud)) return true;
  gDebugDlg.Trace("CManikinFactory::CheckVORM: VORM manikin not found...\n");
  return false;
}
