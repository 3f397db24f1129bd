// The message-protocol manikin's probes. On a serial port at 115200 baud, on
// a probe thread of its own (nordak_com_detect_thread), once for the adult
// and once for the infant; the version reply's device type tells them apart.
// Over TCP, for each allowed network manikin (phase 6).
#include "core/Params.h"
#include "core/TestClassDlg.h"
#include "models/nordak/NordakManikin.h"
#include "models/nordak/NordakWire.h"
#include "server/ManikinFactory.h"

bool CManikinFactory::CheckNordak(int32_t port, int32_t number, uint8_t infant) {
  if (port <= 0) return false;
  gDebugDlg.TraceF("CheckNordak on COM%d\n", static_cast<int>(port));
  auto* nordak = new NordakManikin(infant ? nordak::kDeviceInfant : nordak::kDeviceAdult);
  if (CheckSerialManikin(number, nordak, port, nordak::kSerialBaud)) return true;
  gDebugDlg.Trace("CManikinFactory::CheckNordak: Nordak manikin not found...\n");
  return false;
}

// The network form: an allowed manikin that announced itself, over TCP. A
// connection that completes counts as found (a busy manikin may not answer
// a version request); nothing the peer sends afterwards is trusted further.
bool CManikinFactory::CheckNordak(const NetworkedManikinInfo& info, int32_t id) {
  gDebugDlg.Trace("Nordak TCP\n");
  auto* nordak = new NordakManikin(nordak::kDeviceAdult);
  auto* params = new Params(info, nordak);
  if (CheckManikin(id, nordak, params)) return true;
  gDebugDlg.Trace("CManikinFactory::CheckNordak: Nordak TCP manikin not found...\n");
  return false;
}
