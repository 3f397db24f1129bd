// The stand-in library beside the test program, loaded once for a test
// program's life (as the product does).
#pragma once

#include "links/KriUsb.h"

// The entry points of our KRIUSB.dll from the test program's folder; fails
// the calling test when the library is missing.
const KriUsbApi& TestUsbApi();
