/*
 * Gives tests the one shared library table, or records a failure and returns a default-constructed
 * one.
 */
#include "tests/usb/UsbTestLibrary.h"

#include <gtest/gtest.h>

#include "links/UsbLibrary.h"

const KriUsbApi& TestUsbApi() {
  static const KriUsbApi* api = UsbLibrary::Shared();
  if (api == nullptr) {
    ADD_FAILURE() << "KRIUSB.dll is not beside the test program";
    static const KriUsbApi none;
    return none;
  }
  return *api;
}
