// What the detection tests do as a client of the factory: allow the types a
// detection may find, wait for a detection to end, and list what it found.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "core/Manikin.h"
#include "core/Params.h"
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

// One entry of the factory's list of found manikins.
struct FoundManikin {
  std::string type;
  uint32_t port;
  int32_t id;
  bool operator==(const FoundManikin& o) const { return type == o.type && port == o.port && id == o.id; }
};
inline void PrintTo(const FoundManikin& f, std::ostream* os) { *os << f.type << "@COM" << f.port << "#" << f.id; }

// The factory's list, in its order, read under its lock.
inline std::vector<FoundManikin> FoundManikins(CManikinFactory& factory) {
  std::vector<FoundManikin> found;
  std::lock_guard<std::mutex> hold(factory._listLock);
  for (const auto& entry : factory._detected) {
    Manikin* m = entry->connection->_manikin;
    found.push_back({m->getType(), entry->connection->_port, m->getId()});
  }
  return found;
}
