// The stand-in's own result codes and their texts (none in the 0xEF or
// 0xFF ranges, which belong to the file-transfer layer). A simulated
// device may answer any code; the library passes it on as the call's result.
#pragma once

#include <cstdint>

#include "links/KriUsb.h"

constexpr uint32_t KRIUSB_OK = 0;
constexpr uint32_t KRIUSB_ERROR_BAD_HANDLE = 0xE0000001u;
constexpr uint32_t KRIUSB_ERROR_BAD_ARGUMENT = 0xE0000002u;
constexpr uint32_t KRIUSB_ERROR_NO_SUCH_DEVICE = 0xE0000003u;
constexpr uint32_t KRIUSB_ERROR_CONNECT = 0xE0000004u;
constexpr uint32_t KRIUSB_ERROR_CONNECTION_LOST = 0xE0000005u;
constexpr uint32_t KRIUSB_ERROR_CLOSED = 0xE0000006u;
constexpr uint32_t KRIUSB_ERROR_LOCK_NOT_HELD = 0xE0000007u;
constexpr uint32_t KRIUSB_ERROR_BAD_REPLY = 0xE0000008u;
constexpr uint32_t KRIUSB_ERROR_NO_DESCRIPTOR = 0xE0000009u;
constexpr uint32_t KRIUSB_ERROR_NO_DEVICES = 0xE000000Au;
constexpr uint32_t KRIUSB_ERROR_REFUSED = 0xE0000101u;
constexpr uint32_t KRIUSB_ERROR_TRANSFER_FAILED = 0xE0000102u;

struct KriUsbErrorText {
  uint32_t code;
  const char* text;
};

constexpr KriUsbErrorText kKriUsbErrorTexts[] = {
    {KRIUSB_OK, "The operation completed successfully"},
    {KRIUSB_ERROR_BAD_HANDLE, "Invalid, closed or stale USB handle"},
    {KRIUSB_ERROR_BAD_ARGUMENT, "Invalid argument"},
    {KRIUSB_ERROR_NO_SUCH_DEVICE, "No USB device with that number"},
    {KRIUSB_ERROR_CONNECT, "The USB device could not be reached"},
    {KRIUSB_ERROR_CONNECTION_LOST, "The connection to the USB device was lost"},
    {KRIUSB_ERROR_CLOSED, "The pipe or device was closed"},
    {KRIUSB_ERROR_LOCK_NOT_HELD, "The device lock is not held by this thread"},
    {KRIUSB_ERROR_BAD_REPLY, "The USB device sent a malformed reply"},
    {KRIUSB_ERROR_NO_DESCRIPTOR, "No such descriptor"},
    {KRIUSB_ERROR_NO_DEVICES, "No USB devices present"},
    {KRIUSB_ERROR_REFUSED, "The USB device refused the request"},
    {KRIUSB_ERROR_TRANSFER_FAILED, "The transfer failed on the device"},
    {KRIUSB_ERROR_RESET_AND_RETRY, "The USB device needs a reset"},
};
constexpr const char* kKriUsbUnknownError = "Unknown USB error";
