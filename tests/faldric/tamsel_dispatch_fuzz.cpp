// Arbitrary bytes from the wire into the link box: its receive state, its
// groups and its adapters' (mode bits: primed, a model attached first,
// external ECG on), or (mode bit 0x08) its handshake on a scripted link.
// Every record comes out of the queue again; a handshake that succeeds
// names the box by one of its three model names.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "models/faldric/Tamsel.h"
#include "tests/faldric/FaldricFuzz.h"

using namespace faldric_fuzz;

namespace {
constexpr uint8_t kPrimed = 0x01, kBaby = 0x02, kExternal = 0x04, kHandshake = 0x08, kAdult = 0x10;

bool NamedAsABox(const char* type) {
  for (const char* name : {"PIKKAN", "DOVREL", "HESTREL"}) {
    if (std::strcmp(type, name) == 0) return true;
  }
  return false;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  Rig<Fuzzed<Tamsel>> rig;
  Fuzzed<Tamsel>& box = *rig.model;
  if (mode & kHandshake) {
    const bool found = rig.Handshake(data + 1, size - 1);
    Check(!found || NamedAsABox(box.getType()));
    return 0;
  }
  if (mode & kPrimed) box.Prime();
  if (mode & (kBaby | kAdult)) box.CreateModelAdapter((mode & kBaby) ? '!' : ' ');
  if (mode & kExternal) box.UseExternalECG(true, 0, 255);
  for (size_t i = 1; i < size; ++i) {
    box.HandleData(data[i], 0);
    rig.clock.now += 7;  // the timers' polls come and go
  }
  rig.Drain();
  return 0;
}
