// The Tolva probe: one USB device of the USB access library's list.
#include "core/Params.h"
#include "core/TestClassDlg.h"
#include "links/UsbLibrary.h"
#include "models/tolva/Tolva.h"
#include "server/ManikinFactory.h"

bool CManikinFactory::CheckTOLVA(int32_t device, int32_t id) {
  gDebugDlg.Trace("TOLVA\n");
  const KriUsbApi* api = UsbLibrary::Shared();
  if (api == nullptr || device < 0) return false;
  KRIUSB_LIST list = api->USBGetDeviceList();
  if (list == nullptr) return false;
  KRIUSB_DEVICE handle = nullptr;
  const uint32_t rc = api->USBOpenDevice(list, static_cast<uint32_t>(device), &handle);
  bool found = false;
  if (rc != 0) {
    gDebugDlg.TraceF("%s\n", api->USBGetErrorText(rc));
  } else {
    // From here the device is the manikin's: it closes it when it ends.
    auto* tolva = new Tolva(static_cast<uint32_t>(device));
    auto* params = new Params();
    params->_manikin = tolva;
    params->_usbDevice = handle;
    found = CheckManikin(id, tolva, params);
    if (!found) gDebugDlg.Trace("CManikinFactory::CheckTOLVA: TOLVA manikin not found...\n");
  }
  api->USBReleaseDeviceList(list);
  return found;
}
