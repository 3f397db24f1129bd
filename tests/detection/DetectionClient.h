// What the detection tests do as a client of the factory: allow the types a
// detection may find, and wait for a detection to end.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <initializer_list>

#include "server/ManikinFactory.h"
#include "tests/support/WaitFor.h"

// Allows each type, expecting the factory to take it.
inline void AllowTypes(IManikinFactory* factory, std::initializer_list<const wchar_t*> types) {
  for (const wchar_t* type : types) {
    BSTR text = SysAllocString(type);
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(factory->AllowManikin(text, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    SysFreeString(text);
  }
}

// Whether the detection running reported its end within ms.
inline bool WaitForDetectionEnd(IManikinFactory* factory, uint32_t ms, uint32_t pollMs = kWaitPollMs) {
  return WaitFor(
      [factory] {
        LONG progress = 0, total = 0;
        factory->getProgress(&progress, &total);
        return progress == kProgressEnded;
      },
      ms, pollMs);
}
