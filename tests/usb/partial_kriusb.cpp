// A library of the right name that lacks one of the calls (USBLockDevice),
// for the loader's test: such a library must be refused as a whole.
#include "links/KriUsb.h"

extern "C" {
// The stubs exist so that their names can be found. USBLockDevice must stay the only one absent:
// if another call were missing too, a refusal would no longer show that the lock call is checked.
KRIUSB_LIST KRIUSB_CALL USBGetDeviceList() { return nullptr; }
// These stubs return 1 because 0 means success in this interface; a loader that accepted the
// library would then get errors and not seeming success.
uint32_t KRIUSB_CALL USBOpenDevice(KRIUSB_LIST, uint32_t, KRIUSB_DEVICE*) { return 1; }
uint32_t KRIUSB_CALL USBReleaseDeviceList(KRIUSB_LIST) { return 1; }
// An empty string, not null, so the result can be read as text.
const char* KRIUSB_CALL USBGetErrorText(uint32_t) { return ""; }
uint32_t KRIUSB_CALL USBGetDeviceDesc(KRIUSB_DEVICE, void*, uint32_t) { return 1; }
uint32_t KRIUSB_CALL USBGetStringDesc(KRIUSB_DEVICE, uint8_t, uint16_t, void*, uint32_t*, uint32_t) { return 1; }
uint32_t KRIUSB_CALL USBResetDevice(KRIUSB_DEVICE, uint32_t) { return 1; }
uint32_t KRIUSB_CALL USBCloseDevice(KRIUSB_DEVICE*) { return 1; }
uint32_t KRIUSB_CALL USBGetConfiguration(KRIUSB_DEVICE, uint8_t*, uint32_t) { return 1; }
uint32_t KRIUSB_CALL USBSetConfiguration(KRIUSB_DEVICE, uint32_t, uint8_t, const void*, uint32_t) { return 1; }
uint32_t KRIUSB_CALL USBGetConfigDesc(KRIUSB_DEVICE, uint8_t, void*, uint32_t*, uint32_t) { return 1; }
uint32_t KRIUSB_CALL USBGetInterfaceDesc(KRIUSB_DEVICE, uint8_t, uint8_t, uint8_t, void*, uint32_t) { return 1; }
uint32_t KRIUSB_CALL USBGetEndpointDesc(KRIUSB_DEVICE, uint8_t, uint8_t, uint8_t, uint8_t, void*, uint32_t) {
  return 1;
}
uint32_t KRIUSB_CALL USBOpenPipe(KRIUSB_DEVICE, uint8_t, KRIUSB_PIPE*) { return 1; }
uint32_t KRIUSB_CALL USBClosePipe(KRIUSB_PIPE*) { return 1; }
uint32_t KRIUSB_CALL USBReadPipe(KRIUSB_PIPE, void*, uint32_t*, uint32_t) { return 1; }
uint32_t KRIUSB_CALL USBWritePipe(KRIUSB_PIPE, const void*, uint32_t, uint32_t) { return 1; }
// A call newly required by the loader needs a stub here as well.
uint32_t KRIUSB_CALL USBClassOrVendorRequest(KRIUSB_DEVICE, const void*, const void*, uint32_t, uint32_t) {
  return 1;
}
}
