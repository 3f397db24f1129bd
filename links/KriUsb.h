// The calls of the USB access library KRIUSB.dll as this system uses them:
// the signatures its loader looks up and its stand-in exports, and the table
// of entry points that the file-transfer layer and the USB driver call
// through. Every call returns 0 on success, else an error code, and leaves
// that result as the calling thread's last error.
//
// Include no Windows header here: the file-transfer layer built on this
// table is also built natively and run against a scripted fake.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#define KRIUSB_CALL __stdcall
#else
#define KRIUSB_CALL
#endif

// Opaque handles: never dereferenced by a caller.
typedef struct KriUsbDeviceList_* KRIUSB_LIST;
typedef struct KriUsbDevice_* KRIUSB_DEVICE;
typedef struct KriUsbPipe_* KRIUSB_PIPE;

// The code after which a class or vendor request is retried once after a
// device reset.
constexpr uint32_t KRIUSB_ERROR_RESET_AND_RETRY = 0xE01F0007u;

// Modes of USBLockDevice.
constexpr uint32_t KRIUSB_LOCK_ACQUIRE = 1;  // nests on the holding thread
constexpr uint32_t KRIUSB_LOCK_RELEASE = 2;
constexpr uint32_t KRIUSB_LOCK_CLOSING = 4;  // a file-transfer handle is closed

constexpr uint16_t KRIUSB_LANGUAGE_US_ENGLISH = 1033;
constexpr uint32_t KRIUSB_DEVICE_DESC_SIZE = 18;
constexpr uint32_t KRIUSB_CONFIG_DESC_HEADER_SIZE = 9;
constexpr uint32_t KRIUSB_INTERFACE_DESC_SIZE = 9;
constexpr uint32_t KRIUSB_ENDPOINT_DESC_SIZE = 7;
constexpr uint32_t KRIUSB_REQUEST_RECORD_SIZE = 7;
constexpr uint32_t KRIUSB_CONFIG_RECORD_SIZE = 6;

extern "C" {
typedef KRIUSB_LIST(KRIUSB_CALL* PFN_USBGetDeviceList)();
typedef uint32_t(KRIUSB_CALL* PFN_USBOpenDevice)(KRIUSB_LIST list, uint32_t index, KRIUSB_DEVICE* device);
typedef uint32_t(KRIUSB_CALL* PFN_USBReleaseDeviceList)(KRIUSB_LIST list);
typedef const char*(KRIUSB_CALL* PFN_USBGetErrorText)(uint32_t code);
typedef uint32_t(KRIUSB_CALL* PFN_USBGetDeviceDesc)(KRIUSB_DEVICE device, void* descriptor18, uint32_t flags);
typedef uint32_t(KRIUSB_CALL* PFN_USBGetStringDesc)(KRIUSB_DEVICE device, uint8_t index, uint16_t language,
                                                     void* buffer, uint32_t* length, uint32_t flags);
typedef uint32_t(KRIUSB_CALL* PFN_USBResetDevice)(KRIUSB_DEVICE device, uint32_t flags);
typedef uint32_t(KRIUSB_CALL* PFN_USBCloseDevice)(KRIUSB_DEVICE* device);
typedef uint32_t(KRIUSB_CALL* PFN_USBGetConfiguration)(KRIUSB_DEVICE device, uint8_t* value, uint32_t flags);
typedef uint32_t(KRIUSB_CALL* PFN_USBSetConfiguration)(KRIUSB_DEVICE device, uint32_t reserved, uint8_t value,
                                                        const void* record6, uint32_t flags);
typedef uint32_t(KRIUSB_CALL* PFN_USBGetConfigDesc)(KRIUSB_DEVICE device, uint8_t index, void* buffer,
                                                     uint32_t* length, uint32_t flags);
typedef uint32_t(KRIUSB_CALL* PFN_USBGetInterfaceDesc)(KRIUSB_DEVICE device, uint8_t config, uint8_t interfaceIndex,
                                                        uint8_t alternate, void* descriptor9, uint32_t flags);
typedef uint32_t(KRIUSB_CALL* PFN_USBGetEndpointDesc)(KRIUSB_DEVICE device, uint8_t config, uint8_t interfaceIndex,
                                                       uint8_t alternate, uint8_t endpointIndex, void* descriptor7,
                                                       uint32_t flags);
typedef uint32_t(KRIUSB_CALL* PFN_USBOpenPipe)(KRIUSB_DEVICE device, uint8_t endpoint, KRIUSB_PIPE* pipe);
typedef uint32_t(KRIUSB_CALL* PFN_USBClosePipe)(KRIUSB_PIPE* pipe);
typedef uint32_t(KRIUSB_CALL* PFN_USBReadPipe)(KRIUSB_PIPE pipe, void* buffer, uint32_t* length, uint32_t flags);
typedef uint32_t(KRIUSB_CALL* PFN_USBWritePipe)(KRIUSB_PIPE pipe, const void* buffer, uint32_t length,
                                                 uint32_t flags);
typedef uint32_t(KRIUSB_CALL* PFN_USBClassOrVendorRequest)(KRIUSB_DEVICE device, const void* record7,
                                                            const void* data, uint32_t length, uint32_t flags);
typedef uint32_t(KRIUSB_CALL* PFN_USBLockDevice)(KRIUSB_DEVICE device, uint32_t mode);
}

// The entry points, filled by the loader from the library (or by a test
// with a fake). threadLastError reads the calling thread's last error, which
// every call sets to its result.
struct KriUsbApi {
  PFN_USBGetDeviceList USBGetDeviceList = nullptr;
  PFN_USBOpenDevice USBOpenDevice = nullptr;
  PFN_USBReleaseDeviceList USBReleaseDeviceList = nullptr;
  PFN_USBGetErrorText USBGetErrorText = nullptr;
  PFN_USBGetDeviceDesc USBGetDeviceDesc = nullptr;
  PFN_USBGetStringDesc USBGetStringDesc = nullptr;
  PFN_USBResetDevice USBResetDevice = nullptr;
  PFN_USBCloseDevice USBCloseDevice = nullptr;
  PFN_USBGetConfiguration USBGetConfiguration = nullptr;
  PFN_USBSetConfiguration USBSetConfiguration = nullptr;
  PFN_USBGetConfigDesc USBGetConfigDesc = nullptr;
  PFN_USBGetInterfaceDesc USBGetInterfaceDesc = nullptr;
  PFN_USBGetEndpointDesc USBGetEndpointDesc = nullptr;
  PFN_USBOpenPipe USBOpenPipe = nullptr;
  PFN_USBClosePipe USBClosePipe = nullptr;
  PFN_USBReadPipe USBReadPipe = nullptr;
  PFN_USBWritePipe USBWritePipe = nullptr;
  PFN_USBClassOrVendorRequest USBClassOrVendorRequest = nullptr;
  PFN_USBLockDevice USBLockDevice = nullptr;
  uint32_t (*threadLastError)() = nullptr;
};
